/*
 * Keeps the autostart setting as one string value under the current user's Run key. Reading asks
 * only whether the value exists, so a command left by a program folder that has since moved still
 * counts as on; turning on again overwrites it. The home folder plays no part here.
 */
#include <windows.h>

#include <string>

#include "app/autostart.h"
#include "util/windows.h"

namespace hamlo::app {

namespace fs = std::filesystem;

namespace {

constexpr const wchar_t* kRunKey = L"Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kValue = L"hamlo";

Error registryError(std::string_view op, LSTATUS code) {
  return windows::SysError(op, fs::path(L"HKCU\\") / kRunKey, static_cast<unsigned long>(code));
}

}  // namespace

Result<bool> AutostartEnabled(const fs::path&) {
  DWORD size = 0;
  // With no data buffer the call checks only presence and type. A value of another type than a
  // string is an error, not "off".
  const LSTATUS rc =
      RegGetValueW(HKEY_CURRENT_USER, kRunKey, kValue, RRF_RT_REG_SZ, nullptr, nullptr, &size);
  if (rc == ERROR_FILE_NOT_FOUND) return false;
  if (rc != ERROR_SUCCESS) return Fail(registryError("read", rc));
  return true;
}

Status SetAutostart(const fs::path&, bool on, const fs::path& exeDir) {
  HKEY key;
  // Opens the key, or creates it if it is missing. The right to set values also covers deleting
  // them.
  LSTATUS rc = RegCreateKeyExW(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                               &key, nullptr);
  if (rc != ERROR_SUCCESS) return Fail(registryError("open", rc));
  if (on) {
    const std::wstring command = L"\"" + (exeDir / L"hamlo.exe").wstring() + L"\"";
    // The size is in bytes and includes the closing null: a command of 16 characters gives (16 +
    // 1) * 2 = 34.
    rc = RegSetValueExW(key, kValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                        static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t)));
  } else {
    rc = RegDeleteValueW(key, kValue);
    if (rc == ERROR_FILE_NOT_FOUND) rc = ERROR_SUCCESS;
  }
  // The key is closed before `rc` is looked at, so failed writes and deletes release it too.
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return Fail(registryError(on ? "write" : "delete", rc));
  return {};
}

}  // namespace hamlo::app
