// Owning handles for GLib values; every transfer of ownership is spelled out.
#pragma once

#include <string>
#include <utility>

#include <glib-object.h>

namespace tarnelle::shell::gtk {

// A GObject reference. adopt() takes a reference the caller already owns,
// ref() adds one, ref_sink() takes a floating reference.
template <class T>
class ObjectRef {
public:
    ObjectRef() = default;
    [[nodiscard]] static ObjectRef adopt(T* object) { return ObjectRef(object); }
    [[nodiscard]] static ObjectRef ref(T* object) {
        if (object) g_object_ref(object);
        return ObjectRef(object);
    }
    [[nodiscard]] static ObjectRef ref_sink(T* object) {
        if (object) g_object_ref_sink(object);
        return ObjectRef(object);
    }
    ObjectRef(const ObjectRef&) = delete;
    ObjectRef& operator=(const ObjectRef&) = delete;
    ObjectRef(ObjectRef&& other) noexcept : object_(std::exchange(other.object_, nullptr)) {}
    ObjectRef& operator=(ObjectRef&& other) noexcept {
        if (this != &other) {
            reset();
            object_ = std::exchange(other.object_, nullptr);
        }
        return *this;
    }
    ~ObjectRef() { reset(); }

    void reset() {
        if (object_) g_object_unref(std::exchange(object_, nullptr));
    }
    [[nodiscard]] T* get() const { return object_; }
    explicit operator bool() const { return object_ != nullptr; }

private:
    explicit ObjectRef(T* object) : object_(object) {}
    T* object_ = nullptr;
};

// Memory freed with g_free.
class GText {
public:
    explicit GText(char* text = nullptr) : text_(text) {}
    GText(const GText&) = delete;
    GText& operator=(const GText&) = delete;
    ~GText() { g_free(text_); }
    [[nodiscard]] const char* get() const { return text_; }
    [[nodiscard]] std::string str() const { return text_ ? std::string(text_) : std::string(); }

private:
    char* text_;
};

// A GError, turned into our text once, here.
class ErrorBox {
public:
    ErrorBox() = default;
    ErrorBox(const ErrorBox&) = delete;
    ErrorBox& operator=(const ErrorBox&) = delete;
    ~ErrorBox() {
        if (error_) g_error_free(error_);
    }
    [[nodiscard]] GError** out() { return &error_; }
    [[nodiscard]] std::string text() const { return error_ ? std::string(error_->message) : std::string("unknown error"); }
    explicit operator bool() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

}  // namespace tarnelle::shell::gtk
