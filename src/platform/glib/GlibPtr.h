#pragma once

// Ownership of GLib-style C resources, for every backend: one reference-owning pointer for
// GObjects and unique owners for memory and structures released by a free function.

#include <glib-object.h>
#include <memory>
#include <utility>

namespace mirn {

// Owns one reference to a GObject. Copies take a reference of their own.
template <typename T> class GRef {
public:
    GRef() = default;
    // Takes over a reference the caller already owns (a "new" or "(transfer full)" result).
    static GRef adopt(T* object) {
        GRef owner;
        owner.m_object = object;
        return owner;
    }
    // Takes a reference of its own on an object borrowed from elsewhere.
    static GRef retain(T* object) {
        if (object)
            g_object_ref(object);
        return adopt(object);
    }

    GRef(const GRef& other) : m_object(other.m_object) {
        if (m_object)
            g_object_ref(m_object);
    }
    GRef(GRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    GRef& operator=(GRef other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    ~GRef() {
        if (m_object)
            g_object_unref(m_object);
    }

    T* get() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }

private:
    T* m_object = nullptr;
};

// A deleter that calls `Free`, for unique owners of C structures.
template <auto Free> struct FreeWith {
    template <typename T> void operator()(T* pointer) const {
        if (pointer)
            Free(pointer);
    }
};

// A unique owner released by `Free`: GOwned<GList, g_list_free>,
// GOwned<cairo_region_t, cairo_region_destroy>, ...
template <typename T, auto Free> using GOwned = std::unique_ptr<T, FreeWith<Free>>;

// Memory released with g_free (strings and buffers GLib hands over).
template <typename T = char> using GUnique = GOwned<T, g_free>;

// A list of strings that owns them too, as gtk_file_chooser_get_filenames() hands over.
inline void freeStringList(GSList* list) {
    g_slist_free_full(list, g_free);
}

// A list that owns its items too, each released by `FreeItem`:
// GOwned<GList, freeListOf<SoupCookie, soup_cookie_free>>.
template <typename Item, void (*FreeItem)(Item*)> void freeListOf(GList* list) {
    g_list_free_full(list, [](gpointer item) { FreeItem(static_cast<Item*>(item)); });
}

// A floating or owned GVariant.
using GVariantOwned = GOwned<GVariant, g_variant_unref>;

} // namespace mirn
