#pragma once

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// A stamp of a file's bytes: its size and a hash of them. Reading and hashing costs a small
// part of what is kept per stamp.
inline std::string StampOf(std::string_view bytes)
{
    return std::to_string(bytes.size()) + ':' + std::to_string(std::hash<std::string_view> {}(bytes));
}

// What was made from a file (a parse, a compilation), kept per key while the stamp it was made
// from (the file's bytes, or a digest of them) stays the same; the oldest of more than
// `capacity` keys is dropped. Making happens outside the lock, so a slow make never holds up
// the threads that find theirs; two threads making the same value at once keep the later one.
template <typename Value>
class StampedCache
{
public:
    explicit StampedCache(size_t capacity)
        : m_capacity(capacity)
    { }

    template <typename Make>
    Value Get(const std::string& key, const std::string& stamp, Make&& make)
    {
        {
            const std::lock_guard lock(m_mutex);
            for (const Entry& entry : m_entries) {
                if (entry.Key == key && entry.Stamp == stamp) {
                    return entry.Kept;
                }
            }
        }
        Value made = std::forward<Make>(make)();
        const std::lock_guard lock(m_mutex);
        std::erase_if(m_entries, [&](const Entry& entry) { return entry.Key == key; });
        m_entries.push_back({key, stamp, made});
        if (m_entries.size() > m_capacity) {
            m_entries.pop_front();
        }
        return made;
    }

private:
    struct Entry
    {
        std::string Key;
        std::string Stamp;
        Value Kept;
    };
    size_t m_capacity;
    std::mutex m_mutex;
    std::deque<Entry> m_entries;
};

} // namespace platform
