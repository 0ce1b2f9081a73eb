// Placeholder until the Linux host lands: the program on a simulated PC.
#include "frame/volmeter.h"
#include "sim/sim_pc.h"

int main(int argc, char** argv) {
    vm::SimPC pc;
    pc.add_drive_bytes(3, 500'000'000, 200'000'000, "SYSTEM");
    std::vector<std::string> args(argv + 1, argv + argc);
    return vm::run_volmeter(pc, args);
}
