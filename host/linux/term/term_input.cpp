// The keyboard side of the terminal: bytes read, keys decoded, the waits
// for a key, and Ctrl+Z.
#include <algorithm>
#include <cerrno>
#include <poll.h>
#include <unistd.h>

#include "base/host_rules.h"
#include "frame/exit.h"
#include "host/linux/term/term_hold.h"
#include "host/linux/term/term_signals.h"
#include "host/linux/term/terminal.h"

namespace vm::host {

namespace {
constexpr int kSuspendKey = 0x1A; // Ctrl+Z
constexpr int kRedrawKey = 0x0C;  // Ctrl+L
} // namespace

void HostTerminal::stop_for_suspend_key() {
    suspend_key_ = false;
    settle();
    stop_for_job_control();
    check_signals();
    decode(false); // the keys typed after Ctrl+Z
}

// Reads what the terminal has sent, waiting at most timeout_ms (-1: no
// limit) for it or for a signal. False when the wait ran out.
bool HostTerminal::read_input(int timeout_ms) {
    if (input_ended_) return false;
    pollfd fds[2] = {{in_fd_, POLLIN, 0}, {signal_wake_fd(), POLLIN, 0}};
    const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
    if (signal_flags.given_back) {
        // In the background after a stop: the keys are the shell's (reading
        // them would stop the program again), and `fg` sends no signal to
        // a job that runs, so look for the foreground now and then.
        fds[0].fd = -1;
        timeout_ms = timeout_ms < 0 ? kBackgroundLookMs : std::min(timeout_ms, kBackgroundLookMs);
    }
    signal_flags.waiting = 1;
    const int r = (signal_flags.exit_signal != 0) ? 0 : poll(fds, count, timeout_ms);
    signal_flags.waiting = 0;
    if (r <= 0) return r < 0 && errno == EINTR;
    if (count == 2 && (fds[1].revents & POLLIN)) drain_signal_wake();
    if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
        char buf[256];
        const ssize_t n = read(in_fd_, buf, sizeof buf);
        if (n > 0) {
            if (pending_.empty()) pending_since_ = Clock::now();
            pending_.append(buf, static_cast<std::size_t>(n));
            decode(false);
        } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
            input_ended_ = true;
            decode(true);
        }
    }
    return true;
}

void HostTerminal::decode(bool at_end) {
    while (!pending_.empty() && !suspend_key_) {
        const Decoded d = decode_key(pending_, keys_, at_end, caps_.utf8);
        if (d.status == Decoded::Status::incomplete) break;
        // Only a terminal's Ctrl+Z stops: from a file or a pipe it is a byte.
        if (d.status == Decoded::Status::key && d.key == kSuspendKey && in_is_tty_) {
            suspend_key_ = true;
        } else if (d.status == Decoded::Status::key && d.key == kRedrawKey) {
            // The terminal's picture may have been spoilt by another
            // program: the next paint draws the whole screen again.
            writer_->invalidate();
            ++writer_changes_;
            notice_shown_ = false;
        } else if (d.status == Decoded::Status::key) {
            if (d.key >= kExtended) {
                queue_.push_back(0);
                queue_.push_back(static_cast<std::uint8_t>(d.key - kExtended));
            } else {
                queue_.push_back(static_cast<std::uint8_t>(d.key));
            }
        }
        pending_.erase(0, d.used);
        pending_since_ = Clock::now();
    }
}

// While the screen does not fit, keys mean nothing but Esc, which leaves.
void HostTerminal::screen_small_keys() {
    if (esc_among_keys(queue_)) program_exit();
}

KeyWait HostTerminal::wait_for_key(int ms) {
    if (on_key_wait) on_key_wait();
    if (headless_) return queue_.empty() ? KeyWait::ended : KeyWait::key;
    const bool forever = ms < 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(std::max(ms, 0));
    for (;;) {
        flush();
        if (small_) screen_small_keys();
        if (!small_ && size_changed_) {
            size_changed_ = false;
            return KeyWait::resized;
        }
        if (!small_ && !queue_.empty()) return KeyWait::key;
        if (suspend_key_) {
            stop_for_suspend_key();
            continue;
        }
        if (input_ended_ && queue_.empty()) return KeyWait::ended;
        const Clock::time_point now = Clock::now();
        // A sequence begun but not finished is a key of its own once the
        // escape delay has passed (Esc alone).
        if (!pending_.empty() && !suspend_key_ && now >= pending_since_ + std::chrono::milliseconds(escape_delay_ms_)) {
            decode(true);
            continue;
        }
        if (!small_ && !forever && now >= deadline) return KeyWait::timeout;
        long long timeout = -1;
        if (!small_ && !forever) {
            timeout = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count() + 1;
        }
        if (!pending_.empty()) {
            const long long esc = std::chrono::duration_cast<std::chrono::milliseconds>(
                                      pending_since_ + std::chrono::milliseconds(escape_delay_ms_) - now)
                                      .count() +
                                  1;
            timeout = timeout < 0 ? esc : std::min(timeout, esc);
        }
        read_input(static_cast<int>(timeout));
    }
}

WaitWatch HostTerminal::take_input_while_waiting() {
    if (headless_ || !entered_ || suspended_) return WaitWatch::signals;
    const std::uint64_t changes = writer_changes_;
    // Only when a signal asks: it would end a paint still to go out.
    if (signal_flags.exit_signal || signal_flags.continued || signal_flags.resized || signal_flags.given_back) {
        check_signals();
    }
    if (signal_flags.given_back) return WaitWatch::now_and_then;
    if (in_is_tty_ && !input_ended_) {
        read_input(0);
        if (suspend_key_) stop_for_suspend_key();
    }
    // Back from a stop, or resized: the screen as it stands, shown while
    // the wait goes on (keys alone change nothing to show).
    if (writer_changes_ != changes) flush_later();
    if (signal_flags.given_back) return WaitWatch::now_and_then;
    return in_is_tty_ && !input_ended_ ? WaitWatch::keys : WaitWatch::signals;
}

bool HostTerminal::key_waiting() {
    if (headless_) return !queue_.empty();
    flush();
    read_input(0);
    if (!pending_.empty() && Clock::now() >= pending_since_ + std::chrono::milliseconds(escape_delay_ms_)) decode(true);
    if (small_) {
        screen_small_keys();
        return false;
    }
    return !queue_.empty();
}

int HostTerminal::read_key() {
    // The scan code of an extended key whose 0 has been read comes at once.
    if (!(mid_extended_ && !queue_.empty())) {
        // A read straight from the keyboard is not the place to lay out
        // anew; the next key wait of the program's own is.
        KeyWait w = wait_for_key(-1);
        while (w == KeyWait::resized) w = wait_for_key(-1);
        if (w != KeyWait::key) {
            mid_extended_ = false;
            return -1;
        }
    }
    const int k = queue_.front();
    queue_.pop_front();
    mid_extended_ = !mid_extended_ && k == 0;
    if (!mid_extended_) ++keys_read_;
    return k;
}
} // namespace vm::host
