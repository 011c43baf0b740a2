// The entry point of the database server program.
#include <string>

#include "server.h"

int main(int argc, char** argv) {
  std::string arguments;
  for (int i = 1; i < argc; ++i) {
    if (i > 1)
      arguments += ' ';
    arguments += argv[i];
  }
  return svdbserver::serverMain(arguments);
}
