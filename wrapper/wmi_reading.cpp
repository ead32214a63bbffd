/*
 * Reads single properties of a WMI instance as a definite type. WmiString and WmiBool both fetch
 * through ValueOf, which throws for an absent or null property, and then accept only a value that
 * already holds the wanted type. WmiHasValue tests for the same two cases without throwing, so a
 * caller can pass over an instance before reading it. The class name serves only the error
 * messages.
 */
#include "wrapper/wmi_reading.h"

#include "platform/errors.h"

namespace StorageDiag {
namespace {

platform::PlatformError PropertyError(std::string_view className, std::string_view property,
                                      std::string_view problem) {
  return platform::PlatformError(platform::PlatformError::Kind::Wmi,
                                 std::string(className) + "." + std::string(property) + ": " + std::string(problem));
}

const platform::WmiValue& ValueOf(const platform::WmiInstance& instance, std::string_view className,
                                  std::string_view property) {
  const platform::WmiValue* value = instance.Find(property);
  if (value == nullptr) throw PropertyError(className, property, "Not found");
  // Null is an alternative of its own in the variant; unchecked, it would be reported as a wrong
  // type.
  if (std::holds_alternative<std::nullptr_t>(*value)) throw PropertyError(className, property, "the value is null");
  return *value;
}

}  // namespace

// True says nothing of the type: WmiString still throws when the value present is a boolean.
bool WmiHasValue(const platform::WmiInstance& instance, std::string_view property) {
  const platform::WmiValue* value = instance.Find(property);
  return value != nullptr && !std::holds_alternative<std::nullptr_t>(*value);
}

std::u16string WmiString(const platform::WmiInstance& instance, std::string_view className,
                         std::string_view property) {
  const platform::WmiValue& value = ValueOf(instance, className, property);
  if (const std::u16string* text = std::get_if<std::u16string>(&value)) return *text;
  throw PropertyError(className, property, "the value is not a string");
}

bool WmiBool(const platform::WmiInstance& instance, std::string_view className, std::string_view property) {
  const platform::WmiValue& value = ValueOf(instance, className, property);
  if (const bool* flag = std::get_if<bool>(&value)) return *flag;
  throw PropertyError(className, property, "the value is not a boolean");
}

}  // namespace StorageDiag
