// A small COM-style layer of our own: the identifiers, result codes and interfaces (in their
// published slot order) that the browser host and the browser control speak through. Written
// from what the program needs of them; only the methods the program calls or answers exist.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

using HRESULT = std::int32_t;
using ULONG = std::uint32_t;
using DWORD = std::uint32_t;
using BOOL = std::int32_t;
using OLECHAR = char16_t;
using LPOLESTR = OLECHAR*;

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = static_cast<HRESULT>(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = static_cast<HRESULT>(0x80004002u);
inline constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);

struct GUID {
  std::uint32_t Data1;
  std::uint16_t Data2;
  std::uint16_t Data3;
  std::uint8_t Data4[8];
  friend bool operator==(const GUID& a, const GUID& b) { return std::memcmp(&a, &b, sizeof a) == 0; }
};
using IID = GUID;
using REFIID = const IID&;

inline constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleClientSite = {0x00000118, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IOleObject = {0x00000112, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
inline constexpr IID IID_IWebBrowser2 = {
    0xD30C1661, 0xCDAF, 0x11D0, {0x8A, 0x3E, 0x00, 0xC0, 0x4F, 0xC9, 0xE2, 0x6E}};

struct POINT {
  std::int32_t x;
  std::int32_t y;
};
struct RECT {
  std::int32_t left, top, right, bottom;
};
struct MSG;  // the platform's message record; never looked into here

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID riid, void** ppvObject) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;

 protected:
  ~IUnknown() = default;  // objects are released through Release(), never deleted through this
};

// Interfaces that pass through the program's methods without ever being called.
struct IDispatch : IUnknown {};
struct IMoniker : IUnknown {};
struct IOleContainer : IUnknown {};
struct IOleInPlaceActiveObject : IUnknown {};
struct IOleCommandTarget : IUnknown {};
struct IOleInPlaceFrame : IUnknown {};
struct IOleInPlaceUIWindow : IUnknown {};
struct IDropTarget : IUnknown {};
struct IDataObject : IUnknown {};

struct IOleClientSite : IUnknown {
  virtual HRESULT SaveObject() = 0;
  virtual HRESULT GetMoniker(DWORD dwAssign, DWORD dwWhichMoniker, IMoniker** ppmk) = 0;
  virtual HRESULT GetContainer(IOleContainer** ppContainer) = 0;
  virtual HRESULT ShowObject() = 0;
  virtual HRESULT OnShowWindow(BOOL fShow) = 0;
  virtual HRESULT RequestNewObjectLayout() = 0;

 protected:
  ~IOleClientSite() = default;
};

// The first slots of IOleObject: all the program uses.
struct IOleObject : IUnknown {
  virtual HRESULT SetClientSite(IOleClientSite* pClientSite) = 0;
  virtual HRESULT GetClientSite(IOleClientSite** ppClientSite) = 0;

 protected:
  ~IOleObject() = default;
};

// The browser control's default interface; the program only queries it for IOleObject.
struct IWebBrowser2 : IDispatch {
 protected:
  ~IWebBrowser2() = default;
};

// The COM task allocator: memory handed across the interface boundary, freed by the receiver.
void* CoTaskMemAlloc(std::size_t size);
void CoTaskMemFree(void* memory);

namespace platform {
// Replaces the allocator's source of memory (tests make it fail); nullptr restores malloc. Returns
// the source it replaces. What it hands out must be malloc's kind: CoTaskMemFree calls free.
using TaskAllocatorFn = void* (*)(std::size_t);
TaskAllocatorFn SetTaskAllocator(TaskAllocatorFn allocate);
}  // namespace platform
