/*
 * Surveys several filesystems at once: each query becomes a task with its own small-stack thread,
 * which frames its answer and writes it straight to the shared fd. Nothing is locked, as tasks
 * share only that fd and read-only queries.
 */
#include "host/linux/helper/parallel.h"

#include <pthread.h>
#include <unistd.h>

#include <climits>

#include "host/linux/helper/statfs.h"
#include "host/linux/helper/wire.h"

namespace vm::host {

namespace {

struct Task {
    int index;
    int fd;
    const ParallelQuery* query;
};

// Room enough for two filesystem calls; the default of 8 MiB per thread
// costs more to map and unmap than the calls take.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::size_t kThreadStack = 512 * 1024; // the sanitizer's own frames
#else
constexpr std::size_t kThreadStack = 64 * 1024;
#endif

void answer(const Task& t) {
    const ParallelQuery& q = *t.query;
    StatfsAnswer a;
    Reply r;
    r.id = static_cast<std::uint32_t>(t.index);
    r.error = survey_filesystem(q.path, q.mount_id, q.fstype, q.source, q.major, q.minor, q.with_label, a);
    if (r.error == 0) r.data = pack_statfs(a);
    // Too long an answer goes without its last two members. With Linux's PIPE_BUF of 4096 the
    // limit is 2048 bytes, which leaves room for the framing.
    if (r.data.size() > PIPE_BUF / 2) r.data = pack_statfs(StatfsAnswer{a.frsize, a.blocks, a.bfree, a.bavail, a.files, a.ffree, a.readonly, {}, {}});
    const std::string out = frame_reply(r);
    write_all(t.fd, out.data(), out.size());
}

void* run_task(void* arg) {
    answer(*static_cast<const Task*>(arg));
    return nullptr;
}

} // namespace

void answer_in_parallel(int fd, const std::vector<ParallelQuery>& queries) {
    std::vector<Task> tasks;
    tasks.reserve(queries.size());
    // Threads hold pointers into tasks and queries, so neither vector may change until the joins
    // are done.
    for (std::size_t i = 0; i < queries.size(); ++i) tasks.push_back({static_cast<int>(i), fd, &queries[i]});
    std::vector<pthread_t> threads(tasks.size());
    std::vector<bool> started(tasks.size(), false);
    pthread_attr_t attr;
    const bool have_attr = pthread_attr_init(&attr) == 0;
    const bool small = have_attr && pthread_attr_setstacksize(&attr, kThreadStack) == 0;
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        started[i] = pthread_create(&threads[i], small ? &attr : nullptr, &run_task, &tasks[i]) == 0;
        // Without a thread the query is answered here, so it still gets its reply, but later ones
        // start only afterwards.
        if (!started[i]) answer(tasks[i]);
    }
    for (std::size_t i = 0; i < tasks.size(); ++i) {
        if (started[i]) pthread_join(threads[i], nullptr);
    }
    if (have_attr) pthread_attr_destroy(&attr);
}

} // namespace vm::host
