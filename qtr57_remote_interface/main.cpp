#include "qtr57_remote_interface/qtr57_remote_interface_app.h"

int main(int argc, char** argv) {
  CQTR57_Remote_InterfaceApp application(argc, argv);
  application.InitInstance();
  return 0;
}
