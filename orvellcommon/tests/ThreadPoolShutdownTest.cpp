// Pool shutdown against a worker that wakes without a notification (POSIX allows spurious
// wake-ups) just before the destructor sets the quit flag. The condition variable and the
// mutex calls of this executable are replaced so that the interleaving is forced exactly:
//   1. the worker idles in its wait; the destructor sees every worker waiting;
//   2. before the destructor takes the mutex, the worker wakes, leaves the wait, finds the
//      quit flag still clear and goes for the mutex again;
//   3. the destructor takes the mutex, sets the quit flag, wakes everyone and lets go;
//   4. the worker gets the mutex. It must not wait again: nobody would ever wake it.
// A wait entered after the destructor's wake-up is recorded (and returned from at once, so
// the process does not hang).

#include <orvellcommon/base/thread/ThreadPool.h>

#include <gtest/gtest.h>

#include <atomic>
#include <dlfcn.h>
#include <pthread.h>
#include <sched.h>

using namespace Orvell;

namespace
{
typedef int (*MutexFn)(pthread_mutex_t*);
typedef int (*CondWaitFn)(pthread_cond_t*, pthread_mutex_t*);
typedef int (*CondFn)(pthread_cond_t*);

MutexFn realLock()
{
    static MutexFn fn = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_lock"));
    return fn;
}
MutexFn realUnlock()
{
    static MutexFn fn = reinterpret_cast<MutexFn>(dlsym(RTLD_NEXT, "pthread_mutex_unlock"));
    return fn;
}
CondWaitFn realWait()
{
    static CondWaitFn fn = reinterpret_cast<CondWaitFn>(dlsym(RTLD_NEXT, "pthread_cond_wait"));
    return fn;
}
CondFn realBroadcast()
{
    static CondFn fn = reinterpret_cast<CondFn>(dlsym(RTLD_NEXT, "pthread_cond_broadcast"));
    return fn;
}

// 0: plain calls. 1: waits are simulated. 2: the destructor runs and the interleaving is forced.
std::atomic<int> s_stage{0};
pthread_t s_mainThread;
std::atomic<int> s_inWait{0};
std::atomic<bool> s_spuriousWake{false};
std::atomic<bool> s_mainLocked{false};
std::atomic<bool> s_workerAtLock{false};
std::atomic<bool> s_mainUnlocked{false};
std::atomic<bool> s_quitBroadcast{false};
std::atomic<bool> s_waitAfterQuit{false};
std::atomic<int> s_broadcasts{0};

void spin()
{
    sched_yield();
}
}  // namespace

extern "C" __attribute__((visibility("default"))) int pthread_mutex_lock(pthread_mutex_t* m)
{
    if (s_stage.load() == 2)
    {
        if (pthread_equal(pthread_self(), s_mainThread))
        {
            if (!s_mainLocked.exchange(true))
            {
                // The destructor has seen every worker waiting: wake the worker now and let it
                // run up to its next lock.
                s_spuriousWake = true;
                while (!s_workerAtLock.load())
                    spin();
            }
        }
        else if (!s_workerAtLock.exchange(true))
        {
            // The worker checked the quit flag and wants the mutex: it gets it only after the
            // destructor has been through its locked section.
            while (!s_mainUnlocked.load())
                spin();
        }
    }
    return realLock()(m);
}

extern "C" __attribute__((visibility("default"))) int pthread_mutex_unlock(pthread_mutex_t* m)
{
    const int r = realUnlock()(m);
    if (s_stage.load() == 2 && pthread_equal(pthread_self(), s_mainThread) && s_mainLocked.load())
        s_mainUnlocked = true;
    return r;
}

extern "C" __attribute__((visibility("default"))) int pthread_cond_wait(pthread_cond_t* c, pthread_mutex_t* m)
{
    if (s_stage.load() == 0)
        return realWait()(c, m);
    if (s_quitBroadcast.load())
    {
        // Nothing will wake this wait any more.
        s_waitAfterQuit = true;
        return 0;
    }
    const int seen = s_broadcasts.load();
    s_inWait.fetch_add(1);
    realUnlock()(m);
    while (s_broadcasts.load() == seen && !s_spuriousWake.exchange(false))
        spin();
    realLock()(m);
    s_inWait.fetch_sub(1);
    return 0;
}

extern "C" __attribute__((visibility("default"))) int pthread_cond_broadcast(pthread_cond_t* c)
{
    if (s_stage.load() == 2)
        s_quitBroadcast = true;
    s_broadcasts.fetch_add(1);
    return realBroadcast()(c);
}

TEST(ThreadPoolShutdown, WorkerWakingJustBeforeQuitDoesNotWaitAgain)
{
    s_mainThread = pthread_self();
    // Resolve the real functions before any thread races for them.
    ASSERT_NE(realLock(), nullptr);
    ASSERT_NE(realUnlock(), nullptr);
    ASSERT_NE(realWait(), nullptr);
    ASSERT_NE(realBroadcast(), nullptr);

    s_stage = 1;
    ThreadPool* pool = new ThreadPool(1, 0);
    while (s_inWait.load() == 0)
        spin();

    s_stage = 2;
    pool->release();
    s_stage = 0;

    EXPECT_TRUE(s_mainLocked.load());
    EXPECT_TRUE(s_workerAtLock.load());
    EXPECT_TRUE(s_quitBroadcast.load());
    EXPECT_FALSE(s_waitAfterQuit.load()) << "a worker waited after the pool's last wake-up";
}
