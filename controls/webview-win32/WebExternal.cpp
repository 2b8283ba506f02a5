/*
 * Implements the object that page scripts see as window.external, with the single method
 * CallOpenURL. A script engine first turns the name into an id through GetIDsOfNames and then
 * calls Invoke with it, which hands the one argument unchecked to the callback given at creation.
 */
#include "controls/webview-win32/WebExternal.h"

#include <atomic>
#include <utility>

namespace {

class WebExternal final : public IDispatch {
public:
    explicit WebExternal(std::function<void(const VARIANT&)> callOpenURL) : m_callOpenURL(std::move(callOpenURL)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
        if (out == nullptr) return E_POINTER;
        if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
            *out = static_cast<IDispatch*>(this);
            AddRef();
            return S_OK;
        }
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        const ULONG left = --m_refs;
        if (left == 0) delete this;
        return left;
    }

    HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0; // no type library: names are asked for one by one
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
        if (info != nullptr) *info = nullptr;
        return DISP_E_BADINDEX;
    }
    HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
        if (names == nullptr || ids == nullptr) return E_POINTER;
        HRESULT result = S_OK;
        // Only the first name is the method; further ones would name its arguments, which are not
        // supported. For "callopenurl" and "url" the first gets its id, the second DISPID_UNKNOWN,
        // and the call reports an unknown name.
        for (UINT i = 0; i < count; ++i) {
            // Script names are matched without regard to case, as the script engines do.
            if (i == 0 && names[i] != nullptr && _wcsicmp(names[i], L"CallOpenURL") == 0) {
                ids[i] = DISPID_CALLOPENURL;
            } else {
                ids[i] = DISPID_UNKNOWN;
                result = DISP_E_UNKNOWNNAME;
            }
        }
        return result;
    }
    HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                                     EXCEPINFO*, UINT*) override {
        if (id != DISPID_CALLOPENURL) return DISP_E_MEMBERNOTFOUND;
        // The flags are a bit mask: a call marked as method and property get (1 + 2 = 3) passes, a
        // plain property read (2) does not.
        if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
        if (params == nullptr || params->cArgs != 1 || params->cNamedArgs != 0) return DISP_E_BADPARAMCOUNT;
        // The script gets an empty value back, whatever the callback did with the address.
        if (result != nullptr) VariantInit(result);
        m_callOpenURL(params->rgvarg[0]);
        return S_OK;
    }

private:
    // Starts at one for the creator; CreateWebExternal hands that reference to the ComRef without
    // adding another.
    std::atomic<ULONG> m_refs{1};
    std::function<void(const VARIANT&)> m_callOpenURL;
};

} // namespace

ComRef<IDispatch> CreateWebExternal(std::function<void(const VARIANT&)> callOpenURL) {
    return ComRef<IDispatch>(new WebExternal(std::move(callOpenURL)));
}
