#pragma once
#include <cstddef>
#include <initializer_list>
#include <utility>
#include <vector>

// The list member of a list record: set once, then read-only for everyone. It reads like
// a const std::vector (range-for, size, [], at) and converts to one; `list()` gives the
// same read-only view for callers that prefer an accessor.
template<typename T>
class RecordList {
public:
    using value_type = T;
    using size_type = std::size_t;
    using const_iterator = typename std::vector<T>::const_iterator;
    using iterator = const_iterator;
    using const_reference = const T &;
    using reference = const T &;

    RecordList() = default;
    RecordList(std::vector<T> items) : m_items(std::move(items)) {}
    RecordList(std::initializer_list<T> items) : m_items(items) {}

    const std::vector<T> &items() const { return m_items; }
    const std::vector<T> &operator()() const { return m_items; }
    operator const std::vector<T> &() const { return m_items; }

    const_iterator begin() const { return m_items.begin(); }
    const_iterator end() const { return m_items.end(); }
    size_type size() const { return m_items.size(); }
    bool empty() const { return m_items.empty(); }
    const T &operator[](size_type i) const { return m_items[i]; }
    const T &at(size_type i) const { return m_items.at(i); }
    const T &front() const { return m_items.front(); }
    const T &back() const { return m_items.back(); }

    // Element by element, in order.
    friend bool operator==(const RecordList &, const RecordList &) = default;

private:
    std::vector<T> m_items;
};
