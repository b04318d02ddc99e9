// IUnknown for COM objects of our own: reference counting, and
// QueryInterface over the interfaces an object implements.
#pragma once

#include <objbase.h>

#include <atomic>
#include <tuple>

namespace platform {

// One interface an object implements, and the IID it answers to.
template <class Interface, const IID& Id>
struct Implements {
    using type = Interface;
    static bool answers(REFIID riid) { return IsEqualIID(riid, Id); }
};

// The same for an interface whose IID the compiler knows.
template <class Interface>
struct ImplementsUuid {
    using type = Interface;
    static bool answers(REFIID riid) { return IsEqualIID(riid, __uuidof(Interface)); }
};

// An interface that extends others, answering to its own IID and theirs.
template <class Interface, const IID&... Ids>
struct ImplementsAll {
    using type = Interface;
    static bool answers(REFIID riid) { return (IsEqualIID(riid, Ids) || ...); }
};

// The first interface also stands for IUnknown. Made with a count of one,
// deleted at the last Release.
template <class... Entries>
class ComObject : public Entries::type... {
public:
    virtual ~ComObject() = default;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** out) override {
        if (!out) return E_POINTER;
        using First = std::tuple_element_t<0, std::tuple<typename Entries::type...>>;
        *out = IsEqualIID(riid, IID_IUnknown) ? static_cast<First*>(this) : nullptr;
        ((*out = *out                     ? *out
                 : Entries::answers(riid) ? static_cast<typename Entries::type*>(this)
                                          : nullptr),
         ...);
        if (!*out) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --refs_;
        if (left == 0) delete this;
        return left;
    }

private:
    std::atomic<ULONG> refs_{1};
};

}  // namespace platform
