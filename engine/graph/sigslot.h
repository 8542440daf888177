#pragma once

#include <algorithm>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace TE {

class has_slots;

// What a receiver needs of a signal: drop every connection to that receiver.
class signal_base {
public:
    virtual ~signal_base() = default;
    virtual void slot_disconnect(has_slots* receiver) = 0;
};

// Base of every object whose member functions can be connected to a signal; destroying it
// disconnects it from every signal it is connected to.
class has_slots {
public:
    has_slots() = default;
    // A copy starts with no connections of its own.
    has_slots(const has_slots&) {}
    has_slots& operator=(const has_slots&) { return *this; }
    virtual ~has_slots() { disconnect_all(); }

    // Called by a signal when it connects this receiver.
    void signal_connect(signal_base* sender) {
        std::lock_guard guard(m_lock);
        if (std::find(m_senders.begin(), m_senders.end(), sender) == m_senders.end())
            m_senders.push_back(sender);
    }
    // Called by a signal when it drops its last connection to this receiver.
    void signal_disconnect(signal_base* sender) {
        std::lock_guard guard(m_lock);
        std::erase(m_senders, sender);
    }
    // Disconnects this receiver from every signal.
    void disconnect_all() {
        std::vector<signal_base*> senders;
        {
            std::lock_guard guard(m_lock);
            senders.swap(m_senders);
        }
        // The receiver lock is not held here so that lock order stays signal before receiver.
        for (signal_base* sender : senders) sender->slot_disconnect(this);
    }

private:
    std::recursive_mutex m_lock;
    std::vector<signal_base*> m_senders;
};

// A signal with arguments Args: emitting calls every connected member function, in the order
// of connection, on the emitting thread, while holding the signal's lock.
template <class... Args>
class signal : public signal_base {
public:
    signal() = default;
    signal(const signal&) = delete;
    signal& operator=(const signal&) = delete;
    ~signal() override { disconnect_all(); }

    // Connects receiver->fn; set-up only (allocates).
    template <class T>
    void connect(T* receiver, void (T::*fn)(Args...)) {
        std::lock_guard guard(m_lock);
        m_slots.push_back({receiver, [receiver, fn](Args... args) { (receiver->*fn)(args...); }});
        receiver->signal_connect(this);
    }

    // Drops every connection of receiver.
    void disconnect(has_slots* receiver) {
        std::lock_guard guard(m_lock);
        std::erase_if(m_slots, [receiver](const Slot& s) { return s.receiver == receiver; });
        receiver->signal_disconnect(this);
    }

    // Drops every connection.
    void disconnect_all() {
        std::lock_guard guard(m_lock);
        for (Slot& s : m_slots) s.receiver->signal_disconnect(this);
        m_slots.clear();
    }

    // Calls every connected slot with args; a slot must not connect or disconnect this signal.
    void emit(Args... args) {
        std::lock_guard guard(m_lock);
        for (Slot& s : m_slots) s.call(args...);
    }
    void operator()(Args... args) { emit(args...); }

    // Number of connections.
    std::size_t connected_count() {
        std::lock_guard guard(m_lock);
        return m_slots.size();
    }

    void slot_disconnect(has_slots* receiver) override {
        std::lock_guard guard(m_lock);
        std::erase_if(m_slots, [receiver](const Slot& s) { return s.receiver == receiver; });
    }

private:
    struct Slot {
        has_slots* receiver;
        std::function<void(Args...)> call;
    };
    std::recursive_mutex m_lock;
    std::vector<Slot> m_slots;
};

}  // namespace TE
