// WMI over COM: IWbemLocator::ConnectServer on the namespace,
// IWbemServices::ExecQuery, then each instance's non-system properties.
//
// Every COM object, BSTR and VARIANT is held by a small owner, so that each
// is released on every way out, errors included. COM is initialised for the
// calling thread for the length of the query; a thread that already has an
// apartment of the other kind keeps it (COM is usable there all the same).
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "platform/census.h"
#include "platform/errors.h"
#include "platform/service_backends.h"
#include "platform/utf.h"
#include "platform/wmi.h"

#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <wbemidl.h>

namespace platform {
namespace {

// WBEM_INFINITE as the LONG that IEnumWbemClassObject::Next takes.
constexpr LONG kWaitWithoutLimit = -1;

// Holds one COM reference and gives it up exactly once. Copying is deleted because a second holder
// would call Release on a reference it never added. In QueryWmi these owners are declared after
// the ComApartment, so they are destroyed, in reverse order, while COM is still initialised.
template <class T>
class ComRef {
 public:
  ComRef() = default;
  ~ComRef() { Reset(); }
  ComRef(const ComRef&) = delete;
  ComRef& operator=(const ComRef&) = delete;

  T* get() const { return object_; }
  T* operator->() const { return object_; }
  // The slot for a call that hands out a new reference.
  T** Receive() {
    // Drops any reference still held, since the call about to write the slot would overwrite the
    // pointer and leak it.
    Reset();
    return &object_;
  }
  void Reset() {
    if (object_ != nullptr) object_->Release();
    // Nulling the pointer makes a later Reset, or the destructor, do nothing.
    object_ = nullptr;
  }

 private:
  T* object_ = nullptr;
};

// Frees its BSTR when it goes out of scope. A null text is fine, as SysFreeString ignores it.
class OwnedBstr {
 public:
  explicit OwnedBstr(BSTR text = nullptr) : text_(text) {}
  ~OwnedBstr() { ::SysFreeString(text_); }
  OwnedBstr(const OwnedBstr&) = delete;
  OwnedBstr& operator=(const OwnedBstr&) = delete;
  BSTR get() const { return text_; }

 private:
  BSTR text_;
};

class OwnedVariant {
 public:
  // VariantClear in the destructor reads the type tag, so the tag must be valid even if no call
  // ever fills the value.
  OwnedVariant() { ::VariantInit(&value_); }
  ~OwnedVariant() { ::VariantClear(&value_); }
  OwnedVariant(const OwnedVariant&) = delete;
  OwnedVariant& operator=(const OwnedVariant&) = delete;
  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

// Takes the length from the BSTR's own prefix, not from a terminator, so embedded NUL characters
// survive. A null BSTR counts as empty text.
std::u16string TextOf(BSTR text) {
  if (text == nullptr) return {};
  return std::u16string(reinterpret_cast<const char16_t*>(text), ::SysStringLen(text));
}

// Passes the length explicitly because a string_view need not end in NUL. The caller owns the
// result, so it goes straight into an OwnedBstr.
BSTR NewBstr(std::u16string_view text) {
  return ::SysAllocStringLen(reinterpret_cast<const OLECHAR*>(text.data()), static_cast<UINT>(text.size()));
}

// Names for the codes a query commonly ends with; others are shown by number.
const char* WbemCodeName(HRESULT code) {
  // HRESULT is signed and failure codes have the top bit set, so the cast is what lets them match
  // the unsigned labels.
  switch (static_cast<std::uint32_t>(code)) {
    case 0x80041001u: return "Generic failure";
    case 0x80041002u: return "Not found";
    case 0x80041003u: return "Access denied";
    case 0x80041006u: return "Out of memory";
    case 0x80041008u: return "Invalid parameter";
    case 0x8004100Au: return "Critical error";
    case 0x8004100Cu: return "Not supported";
    case 0x8004100Eu: return "Invalid namespace";
    case 0x80041010u: return "Invalid class";
    case 0x80041011u: return "Provider not found";
    case 0x80041013u: return "Provider load failure";
    case 0x80041017u: return "Invalid query";
    case 0x80041018u: return "Invalid query type";
    case 0x80041032u: return "Call cancelled";
    case 0x80041033u: return "Shutting down";
    case 0x800706BAu: return "The RPC server is unavailable";
    default: return nullptr;
  }
}

// Builds the error for every failing step of a query. With step "IWbemServices::ExecQuery" and
// code 0x80041010 the reason reads "IWbemServices::ExecQuery failed: Invalid class (0x80041010)";
// a code without a name leaves just the number.
PlatformError QueryError(std::u16string_view wmiNamespace, std::u16string_view query, const char* step,
                         HRESULT code) {
  char number[16];
  std::snprintf(number, sizeof number, "0x%08X", static_cast<unsigned>(code));
  std::string reason = step;
  reason += " failed: ";
  if (const char* name = WbemCodeName(code)) reason += std::string(name) + " (" + number + ")";
  else reason += number;
  return PlatformError(PlatformError::Kind::Wmi,
                       "WMI query \"" + ToUtf8(query) + "\" in " + ToUtf8(wmiNamespace) + ": " + reason);
}

class ComApartment {
 public:
  ComApartment(std::u16string_view wmiNamespace, std::u16string_view query) {
    HRESULT result = ::CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    if (result == RPC_E_CHANGED_MODE) return;  // the thread's own apartment serves
    if (FAILED(result)) throw QueryError(wmiNamespace, query, "CoInitializeEx", result);
    // Set on S_FALSE too, which says COM was already initialised on this thread in the same mode.
    // That call also counts and needs its own CoUninitialize. After RPC_E_CHANGED_MODE nothing was
    // counted, so the flag stays false.
    owned_ = true;
  }
  ~ComApartment() {
    if (owned_) ::CoUninitialize();
  }
  ComApartment(const ComApartment&) = delete;
  ComApartment& operator=(const ComApartment&) = delete;

 private:
  bool owned_ = false;
};

// A 64-bit CIM integer travels as text; it is given back as a number.
bool ReadCimInteger(const std::u16string& text, bool isSigned, WmiValue& out) {
  // 20 characters is the longest valid text: 18446744073709551615 unsigned, or
  // -9223372036854775808 signed. On every false return out is left untouched, which lets ValueOf
  // fall back to the text.
  if (text.empty() || text.size() > 20) return false;
  std::size_t i = 0;
  bool negative = false;
  if (isSigned && text[0] == u'-') {
    negative = true;
    i = 1;
    if (text.size() == 1) return false;
  }
  std::uint64_t value = 0;
  for (; i < text.size(); ++i) {
    if (text[i] < u'0' || text[i] > u'9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(text[i] - u'0');
    // Tests for overflow before multiplying. With value 1844674407370955161, digit 5 gives a limit
    // of 1844674407370955161 and passes, reaching UINT64_MAX; digit 6 gives a limit one lower and
    // is refused.
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  if (!negative) {
    if (isSigned && value > static_cast<std::uint64_t>(INT64_MAX)) return false;
    out = value;
    return true;
  }
  // "-0" becomes unsigned zero, so zero has a single form whichever way it was written.
  if (value == 0) {
    out = std::uint64_t{0};
    return true;
  }
  // The negative range reaches one further than the positive: a magnitude of 2^63 is allowed and
  // becomes INT64_MIN.
  if (value > static_cast<std::uint64_t>(INT64_MAX) + 1) return false;
  // Negates in unsigned arithmetic, where wrapping is defined; negating as int64_t would overflow
  // for 2^63. For "-5", 0 - 5 wraps to 2^64 - 5, which converts to -5.
  out = static_cast<std::int64_t>(0 - value);
  return true;
}

// Keeps the rule of WmiValue that only negative integers are signed: 7 is stored as uint64_t, -7
// as int64_t. A reader can thus tell the sign from the alternative held.
WmiValue Signed(long long value) {
  if (value >= 0) return static_cast<std::uint64_t>(value);
  return static_cast<std::int64_t>(value);
}

// The property's value, or false when it has no form of WmiValue.
bool ValueOf(const VARIANT& v, CIMTYPE type, WmiValue& out) {
  switch (v.vt) {
    case VT_EMPTY:
    // Null is a value here, so the property stays in the instance holding nullptr, unlike one of
    // an unsupported type, which is left out.
    case VT_NULL: out = nullptr; return true;
    case VT_BSTR: {
      std::u16string text = TextOf(v.bstrVal);
      // The CIM type decides, not the look of the text: a string property holding "123" stays a
      // string. A 64-bit property whose text does not parse is kept as text too.
      if ((type == CIM_UINT64 || type == CIM_SINT64) && ReadCimInteger(text, type == CIM_SINT64, out)) return true;
      out = std::move(text);
      return true;
    }
    // VARIANT_TRUE is -1, so the test is against VARIANT_FALSE and not for equality with 1.
    case VT_BOOL: out = v.boolVal != VARIANT_FALSE; return true;
    case VT_I1: out = Signed(v.cVal); return true;
    case VT_I2: out = Signed(v.iVal); return true;
    case VT_I4: out = Signed(v.lVal); return true;
    case VT_INT: out = Signed(v.intVal); return true;
    case VT_I8: out = Signed(v.llVal); return true;
    case VT_UI1: out = static_cast<std::uint64_t>(v.bVal); return true;
    case VT_UI2: out = static_cast<std::uint64_t>(v.uiVal); return true;
    case VT_UI4: out = static_cast<std::uint64_t>(v.ulVal); return true;
    case VT_UINT: out = static_cast<std::uint64_t>(v.uintVal); return true;
    case VT_UI8: out = static_cast<std::uint64_t>(v.ullVal); return true;
    case VT_R4: out = static_cast<double>(v.fltVal); return true;
    case VT_R8: out = v.dblVal; return true;
    default: return false;  // arrays, embedded objects, dates
  }
}

// Walks the object's properties with its built-in enumeration, which BeginEnumeration must start
// before Next is called. The namespace and query serve only to word an error.
WmiInstance InstanceOf(IWbemClassObject* object, std::u16string_view wmiNamespace, std::u16string_view query) {
  WmiInstance instance;
  HRESULT result = object->BeginEnumeration(WBEM_FLAG_NONSYSTEM_ONLY);
  if (FAILED(result)) throw QueryError(wmiNamespace, query, "IWbemClassObject::BeginEnumeration", result);
  for (;;) {
    BSTR rawName = nullptr;
    // Declared inside the loop so that each property's value is cleared before the next one is
    // fetched.
    OwnedVariant value;
    CIMTYPE type = 0;
    LONG flavor = 0;
    result = object->Next(0, &rawName, value.get(), &type, &flavor);
    // Takes ownership before result is looked at, so the name is freed on the break and the throw
    // as well.
    OwnedBstr name(rawName);
    // The end of the properties is a success code, which FAILED would let through, so it needs its
    // own test.
    if (result == WBEM_S_NO_MORE_DATA) break;
    if (FAILED(result)) {
      object->EndEnumeration();
      throw QueryError(wmiNamespace, query, "IWbemClassObject::Next", result);
    }
    WmiValue converted;
    // A property that ValueOf cannot convert is skipped without an error, and the rest of the
    // instance is still returned.
    if (ValueOf(*value, type, converted)) instance.properties.emplace_back(ToUtf8(TextOf(name.get())), std::move(converted));
  }
  object->EndEnumeration();
  return instance;
}

class SystemWmiBackend final : public backends::WmiBackend {
 public:
  bool Real() const override { return true; }
  std::vector<WmiInstance> QueryWmi(std::u16string_view wmiNamespace, std::u16string_view query) const override;
};

// Connects afresh for each query and keeps nothing between calls. Any failing step throws and
// discards the instances gathered so far, so a caller gets the complete list or an error, never a
// part.
std::vector<WmiInstance> SystemWmiBackend::QueryWmi(std::u16string_view wmiNamespace,
                                                    std::u16string_view query) const {
  ComApartment apartment(wmiNamespace, query);  // outlives every object below

  ComRef<IWbemLocator> locator;
  HRESULT result = ::CoCreateInstance(CLSID_WbemLocator, nullptr, CLSCTX_INPROC_SERVER, IID_IWbemLocator,
                                      reinterpret_cast<void**>(locator.Receive()));
  if (FAILED(result)) throw QueryError(wmiNamespace, query, "CoCreateInstance(WbemLocator)", result);

  OwnedBstr space(NewBstr(wmiNamespace));
  ComRef<IWbemServices> services;
  result = locator->ConnectServer(space.get(), nullptr, nullptr, nullptr, 0, nullptr, nullptr, services.Receive());
  if (FAILED(result)) throw QueryError(wmiNamespace, query, "IWbemLocator::ConnectServer", result);

  // Impersonation for the calls through the proxy. An object served in this
  // process has no proxy and refuses; the query then runs as it is, and
  // any lack of rights shows in its own result.
  ::CoSetProxyBlanket(services.get(), RPC_C_AUTHN_WINNT, RPC_C_AUTHZ_NONE, nullptr, RPC_C_AUTHN_LEVEL_CALL,
                      RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE);

  OwnedBstr language(NewBstr(u"WQL"));
  OwnedBstr text(NewBstr(query));
  ComRef<IEnumWbemClassObject> enumerator;
  // Returning immediately means ExecQuery may succeed before the query has been carried out, so an
  // invalid class can surface only at the first Next. Forward-only lets WMI release instances
  // already delivered; the enumerator cannot be rewound.
  result = services->ExecQuery(language.get(), text.get(), WBEM_FLAG_FORWARD_ONLY | WBEM_FLAG_RETURN_IMMEDIATELY,
                               nullptr, enumerator.Receive());
  if (FAILED(result)) throw QueryError(wmiNamespace, query, "IWbemServices::ExecQuery", result);

  std::vector<WmiInstance> instances;
  for (;;) {
    // A fresh owner each round releases the previous instance before the next is requested.
    ComRef<IWbemClassObject> object;
    ::ULONG returned = 0;
    result = enumerator->Next(kWaitWithoutLimit, 1, object.Receive(), &returned);
    if (FAILED(result)) throw QueryError(wmiNamespace, query, "IEnumWbemClassObject::Next", result);
    // The end of the results arrives as a success code with a count of zero. No instances at all
    // therefore gives an empty vector, not an error.
    if (returned == 0 || object.get() == nullptr) break;
    instances.push_back(InstanceOf(object.get(), wmiNamespace, query));
  }
  return instances;
}

}  // namespace

// The object is made on the first call, which the language makes thread-safe, and lasts until the
// program exits, so the returned reference can be kept.
const backends::WmiBackend& backends::SystemWmi() {
  static const SystemWmiBackend wmi;
  return wmi;
}

}  // namespace platform
