// Owning handles for GLib values; every transfer of ownership is spelled out.
// Header-only: each handle frees through the function its value came with.
#pragma once

#include <string>
#include <utility>

#include <glib-object.h>

namespace tarnelle::glib {

// A value freed by one function, such as g_free or g_bytes_unref. Adopts what
// it is given; release() hands the value on to a callee that takes it.
template <class T, auto Free>
class Owned {
public:
    Owned() = default;
    explicit Owned(T* value) : value_(value) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    Owned(Owned&& other) noexcept : value_(std::exchange(other.value_, nullptr)) {}
    Owned& operator=(Owned&& other) noexcept {
        if (this != &other) {
            reset();
            value_ = std::exchange(other.value_, nullptr);
        }
        return *this;
    }
    ~Owned() { reset(); }

    void reset() {
        if (value_) Free(std::exchange(value_, nullptr));
    }
    [[nodiscard]] T* release() { return std::exchange(value_, nullptr); }
    [[nodiscard]] T* get() const { return value_; }
    explicit operator bool() const { return value_ != nullptr; }

private:
    T* value_ = nullptr;
};

// Text freed with g_free.
class GText : public Owned<char, g_free> {
public:
    using Owned::Owned;
    [[nodiscard]] std::string str() const { return get() ? std::string(get()) : std::string(); }
};

inline void free_text_list(GSList* list) { g_slist_free_full(list, g_free); }

using Bytes = Owned<GBytes, g_bytes_unref>;
using Checksum = Owned<GChecksum, g_checksum_free>;
using Uri = Owned<GUri, g_uri_unref>;
// A NULL-terminated vector of texts (gchar**), freed with g_strfreev.
using StringVector = Owned<gchar*, g_strfreev>;
// A list whose elements are texts of its own (file names, URIs).
using TextList = Owned<GSList, free_text_list>;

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
    [[nodiscard]] const GError* get() const { return error_; }
    [[nodiscard]] std::string text() const {
        return error_ ? std::string(error_->message) : std::string("unknown error");
    }
    explicit operator bool() const { return error_ != nullptr; }

private:
    GError* error_ = nullptr;
};

}  // namespace tarnelle::glib
