// VOLMETER on the Linux host.
#include "host/app.h"

int main(int argc, char** argv) { vm::host::run_host(argc, argv); }
