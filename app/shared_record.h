// shared_record.h - a record that several threads read and write, held by
// value under its own lock. Readers take a copy; a writer replaces the
// whole record or changes fields in one step, so nobody sees it half
// written. The lock is held only for the copy, never across a call out.
#pragma once

#include <mutex>

template <class T>
class SharedRecord {
public:
    SharedRecord() = default;
    SharedRecord(const SharedRecord&) = delete;
    SharedRecord& operator=(const SharedRecord&) = delete;

    T load() const {
        std::lock_guard<std::mutex> hold(lock_);
        return value_;
    }
    void store(const T& value) {
        std::lock_guard<std::mutex> hold(lock_);
        value_ = value;
    }
    // Runs `change(T&)` on the record under its lock; keep it short.
    template <class F>
    void update(F change) {
        std::lock_guard<std::mutex> hold(lock_);
        change(value_);
    }

private:
    mutable std::mutex lock_;
    T value_{};
};
