#pragma once

#include <exception>
#include <utility>

namespace platform {

// Runs an action when the scope ends, however it ends: the restore step of a change that must not
// outlive a call, written once instead of on the normal path and again in a catch block. A
// destructor never throws, so an action that fails while an error is already leaving is dropped.
template <typename Action>
class ScopeExit
{
public:
    explicit ScopeExit(Action action)
        : m_action(std::move(action))
    { }
    ~ScopeExit()
    {
        try {
            m_action();
        } catch (...) {
        }
    }
    ScopeExit(const ScopeExit&) = delete;
    ScopeExit& operator=(const ScopeExit&) = delete;

private:
    Action m_action;
};

// Runs an action only when the scope ends by an exception: the undo of a step whose normal path
// keeps what it did (a file created, a table half built), while the error goes on unchanged.
template <typename Action>
class ScopeFail
{
public:
    explicit ScopeFail(Action action)
        : m_action(std::move(action))
    { }
    ~ScopeFail()
    {
        if (std::uncaught_exceptions() > m_exceptions) {
            try {
                m_action();
            } catch (...) {
            }
        }
    }
    ScopeFail(const ScopeFail&) = delete;
    ScopeFail& operator=(const ScopeFail&) = delete;

private:
    Action m_action;
    int m_exceptions = std::uncaught_exceptions();
};

} // namespace platform
