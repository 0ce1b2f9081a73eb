// Program-wide records: one instance of each for the whole run. Each is
// defined with VM_PROGRAM_WIDE, which also puts it back to its initial
// value whenever a run of the core starts, so that no record can be left
// out of that (the tests run the program many times in one process).
#pragma once

namespace vm {

using ResetFunction = void (*)();
// Called at static initialisation by VM_PROGRAM_WIDE; true.
bool register_program_reset(ResetFunction reset);
// Every program-wide record back to its initial value.
void reset_program_state();

} // namespace vm

#define VM_PROGRAM_WIDE_JOIN2(a, b) a##b
#define VM_PROGRAM_WIDE_JOIN(a, b) VM_PROGRAM_WIDE_JOIN2(a, b)
// At namespace scope inside namespace vm: defines name, a Type made of the
// initialiser given (none: the type's default), and its reset.
#define VM_PROGRAM_WIDE(Type, name, ...)                                                               \
    Type name = Type{__VA_ARGS__};                                                                     \
    namespace {                                                                                        \
    [[maybe_unused]] const bool VM_PROGRAM_WIDE_JOIN(program_wide_reset_, __LINE__) =                  \
        ::vm::register_program_reset([] { name = Type{__VA_ARGS__}; });                                \
    }
