#include "svbench.h"

int main(int argc, char** argv) { return svbench::runMain(argc, argv); }
