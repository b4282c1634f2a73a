#pragma once

#include <tuple>
#include <type_traits>
#include <utility>

namespace Orvell
{
// One unit of work for the thread pool. The pool owns a job from pushJob on; the worker that
// ran it deletes it. Jobs use the global allocation functions.
class JobBase
{
public:
    virtual ~JobBase() = default;
    virtual void run() = 0;
};

// A job that keeps copies of its arguments and calls Tag::run(args...) on a worker:
//   struct MyWork { static void run(Scene* scene, int index); };
//   pool->pushJob(new Job<MyWork, Scene*, int>(scene, 3), 0xFFFFFF);
template <typename Tag, typename... Args>
class Job : public JobBase
{
public:
    template <typename... A>
    explicit Job(A&&... args) : m_args(std::forward<A>(args)...)
    {
    }

    void run() override
    {
        std::apply([](Args&... args) { Tag::run(args...); }, m_args);
    }

private:
    std::tuple<Args...> m_args;
};

// new Job<Tag, decayed argument types...>(args...)
template <typename Tag, typename... A>
JobBase* makeJob(A&&... args)
{
    return new Job<Tag, std::decay_t<A>...>(std::forward<A>(args)...);
}
}  // namespace Orvell
