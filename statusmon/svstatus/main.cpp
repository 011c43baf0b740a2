// svstatus: the status monitor program.
#include "monitor.h"

int main() {
  svstatus::C_App app;
  return app.Run();
}
