// VOLMETER on the Linux host.
#include "host/linux/app.h"

int main(int argc, char** argv) { vm::host::run_host(argc, argv); }
