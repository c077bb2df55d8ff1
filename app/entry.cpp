// The process entry of the controller.
#include "app/main.h"

int main(int argc, char** argv) { return dvrctl_main(argc, argv); }
