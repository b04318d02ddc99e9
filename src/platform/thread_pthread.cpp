/*
 * Starts a pthread with a chosen stack size and joins it. The new thread reads the work and the
 * name from a Job, names itself, then runs the work.
 */
#include <pthread.h>

#include <cstring>

#include "platform/thread.h"

namespace platform {

namespace {
struct Job {
    const std::function<void()>* work;
    std::string name;
};

void* thread_main(void* arg) {
    auto* job = static_cast<Job*>(arg);
    set_current_thread_name(job->name);
    (*job->work)();
    return nullptr;
}
}  // namespace

void set_current_thread_name(const std::string& name) {
    // Linux rejects names longer than 15 bytes plus the terminator, so longer names are cut here
    // rather than left unset.
    pthread_setname_np(pthread_self(), name.substr(0, 15).c_str());
}

base::Result<void> run_on_thread_and_join(const std::string& name, std::size_t stack_size,
                                           const std::function<void()>& work) {
    pthread_attr_t attr;
    pthread_attr_init(&attr);
    pthread_attr_setstacksize(&attr, stack_size);
    // The Job lives in this frame; pthread_join below keeps it alive until thread_main has
    // finished with it.
    Job job{&work, name};
    pthread_t thread;
    const int rc = pthread_create(&thread, &attr, thread_main, &job);
    pthread_attr_destroy(&attr);
    if (rc != 0) return base::fail(std::strerror(rc));
    pthread_join(thread, nullptr);
    return {};
}

}  // namespace platform
