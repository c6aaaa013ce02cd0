// What the binding files of tarsa300.Card share: the Card as Python threads share it,
// the view of a caller's buffer, and the parts of the class, one per group of
// tarsa300::Card's operations in Tarsa300.hpp. Each call that touches the card runs with
// the GIL released, so that other Python threads run while it waits on the card (a
// download's poll can take a minute), and under the Card's own lock, since the library
// serialises nothing: two threads may share a Card and their calls take turns. Buffers
// are taken through the buffer protocol before the GIL is released, and held until the
// call returns.
//
// A fork() copies a lock that another thread may hold at that moment, a thread the child
// does not have: the child would wait for it for ever. The package's fork handler
// (os.register_at_fork) gives every Card in the child a fresh lock (ResetLocksInChild),
// and the child's first call on a Card then raises NO_WINDOW, saying why.
#ifndef TARSA300_PYTHON_SHARED_CARD_H
#define TARSA300_PYTHON_SHARED_CARD_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <system_error>
#include <unordered_set>

#include "Bindings.h"
#include "Tarsa300.hpp"

namespace tarsa300::python {

inline constexpr std::size_t kWindowBytes = 16384;

// A C-contiguous view of a buffer-protocol object, taken with the GIL held and released
// with the GIL held (the binding's own scope, outside the call that releases it). While it is
// held, the object cannot be resized or closed (a bytearray, a mmap). Never moved: an
// exporter may point the view's fields into the view itself.
class BufferView {
  public:
    BufferView(const py::handle& object, bool writable) {
        const int flags = PyBUF_C_CONTIGUOUS | (writable ? PyBUF_WRITABLE : 0);
        if (PyObject_GetBuffer(object.ptr(), &view_, flags) != 0) throw py::error_already_set();
    }
    BufferView(const BufferView&) = delete;
    BufferView& operator=(const BufferView&) = delete;
    ~BufferView() { PyBuffer_Release(&view_); }

    std::uint8_t* data() const { return static_cast<std::uint8_t*>(view_.buf); }
    std::size_t size() const { return static_cast<std::size_t>(view_.len); }
    std::span<std::uint8_t> bytes() const { return {data(), size()}; }

  private:
    Py_buffer view_{};
};

// A window the caller mapped, for Card.attach and attach_ehmi: writable, the window's
// 16384 bytes at least, and held for as long as the Card may use it.
inline std::unique_ptr<BufferView> WindowView(const py::handle& window) {
    auto view = std::make_unique<BufferView>(window, true);
    if (view->size() < kWindowBytes)
        throw py::value_error("a window is a writable buffer of at least 16384 bytes, not " +
                              std::to_string(view->size()));
    return view;
}

// A length the library's call would refuse anyway (its C parameter holds 0..65535) is
// refused before anything is allocated for it, as the C++ interface words it.
inline std::size_t Length(long long length, const char* operation) {
    if (length < 0 || length > 0xFFFF)
        throw std::system_error(
            make_error_code(errc::argument),
            std::string(operation) + ": length " + std::to_string(length) + " is outside 0..65535");
    return static_cast<std::size_t>(length);
}

// tarsa300.Card: the C++ Card that Python threads share, the lock their calls take
// turns on, and the windows a caller gave it.
struct SharedCard {
    explicit SharedCard(Card opened) : card(std::move(opened)) { Live().insert(this); }
    ~SharedCard() { Live().erase(this); }
    SharedCard(const SharedCard&) = delete;
    SharedCard& operator=(const SharedCard&) = delete;

    // Runs an operation on the card with the GIL released and the lock held, and gives
    // what it returns: nothing, or plain C++ values (Python objects are made after the
    // GIL is back).
    template <typename Operation>
    auto RunLockedWithoutGil(Operation&& operation) {
        py::gil_scoped_release released;
        std::lock_guard<std::mutex> hold(*lock);
        return operation(card);
    }

    // In a child of fork(), with the GIL held and the child's only thread: every Card's
    // lock anew. The old one is let go unlocked or not, never destroyed (destroying a
    // held mutex is undefined).
    static void ResetLocksInChild() {
        for (SharedCard* c : Live()) {
            (void)c->lock.release();
            c->lock = std::make_unique<std::mutex>();
        }
    }

    // Every SharedCard alive, changed and read with the GIL held only (pybind11 makes
    // and destroys them with it), so that no lock of its own can be left held at a fork.
    static std::unordered_set<SharedCard*>& Live() {
        static auto* live = new std::unordered_set<SharedCard*>();
        return *live;
    }

    std::unique_ptr<std::mutex> lock = std::make_unique<std::mutex>();
    // The caller's windows, declared before the card so that they are let go only after
    // the card has closed.
    std::unique_ptr<BufferView> window;
    std::unique_ptr<BufferView> ehmi_window;
    Card card;
};

// A method that runs with the Card's lock held and the GIL released (RunLockedWithoutGil):
// the C++ member and its arguments as they are, its result converted once the GIL is
// back.
template <typename Result, typename Class, typename... Args>
auto LockedWithoutGil(Result (Class::*member)(Args...)) {
    return [member](SharedCard& c, Args... args) {
        return c.RunLockedWithoutGil([&](Card& k) { return (k.*member)(args...); });
    };
}
template <typename Result, typename Class, typename... Args>
auto LockedWithoutGil(Result (Class::*member)(Args...) const) {
    return [member](SharedCard& c, Args... args) {
        return c.RunLockedWithoutGil([&](Card& k) { return (k.*member)(args...); });
    };
}

// The parts of tarsa300.Card, in the order of Tarsa300.hpp.
void BindCardOpenClose(py::class_<SharedCard>& card);
void BindCardWindow(py::class_<SharedCard>& card);
void BindCardBus(py::class_<SharedCard>& card);
void BindCardStations(py::class_<SharedCard>& card);
void BindCardProcessIo(py::class_<SharedCard>& card);
void BindCardStationLists(py::class_<SharedCard>& card);
void BindCardModules(py::class_<SharedCard>& card);
void BindCardMailbox(py::class_<SharedCard>& card);
void BindCardBus301(py::class_<SharedCard>& card);
void BindCardEhmi(py::class_<SharedCard>& card);

}  // namespace tarsa300::python

#endif  // TARSA300_PYTHON_SHARED_CARD_H
