// RAII owners for GLib and WebKit handles.
#pragma once

#include <glib-object.h>
#include <memory>

namespace tarsel::shell {

struct GObjectUnref {
    void operator()(gpointer object) const {
        if (object) g_object_unref(object);
    }
};
// Holds one reference and adds none when built, so a borrowed pointer needs its own g_object_ref
// before it goes in here.
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectUnref>;

// g_free accepts null, so this deleter needs no check.
struct GFreeDeleter {
    void operator()(gpointer data) const { g_free(data); }
};
using GCharPtr = std::unique_ptr<gchar, GFreeDeleter>;

struct GErrorDeleter {
    void operator()(GError* error) const {
        if (error) g_error_free(error);
    }
};
using GErrorPtr = std::unique_ptr<GError, GErrorDeleter>;

}  // namespace tarsel::shell
