/*
 * Gathers notices in one program-wide state, in order of arrival.
 */
#include "base/notices.h"

#include "base/program_state.h"

namespace vm {

VM_PROGRAM_WIDE(NoticeState, notice_state)

void add_notice(const std::string& utf8, bool left_out) {
    notice_state.lines.push_back(utf8);
    // Once set, it stays set.
    notice_state.left_out = notice_state.left_out || left_out;
}

} // namespace vm
