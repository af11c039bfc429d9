// The coder as the COM class KVARCrypto.Crypto for outside scripts: the dual interface ICrypto,
// called through IDispatch by name or dispatch id as a script does, or directly.
#pragma once
#include "winrt/oaidl.h"
#include "winrt/objbase.h"
#include "winrt/oleauto.h"

#include <atomic>

// {AE11E2A2-919F-11D3-A2EC-00C04F23DCE0}
inline constexpr CLSID CLSID_TxCrypto = {
    0xAE11E2A2, 0x919F, 0x11D3, {0xA2, 0xEC, 0x00, 0xC0, 0x4F, 0x23, 0xDC, 0xE0}};
// {AE11E2A1-919F-11D3-A2EC-00C04F23DCE0}
inline constexpr IID IID_ICrypto = {
    0xAE11E2A1, 0x919F, 0x11D3, {0xA2, 0xEC, 0x00, 0xC0, 0x4F, 0x23, 0xDC, 0xE0}};
inline constexpr char kTxCryptoLibId[] = "{AE11E291-919F-11D3-A2EC-00C04F23DCE0}";
inline constexpr GUID LIBID_TxCrypto = {
    0xAE11E291, 0x919F, 0x11D3, {0xA2, 0xEC, 0x00, 0xC0, 0x4F, 0x23, 0xDC, 0xE0}};

struct ICrypto : IDispatch {
    virtual HRESULT Encrypt(BSTR input, BSTR* output) = 0;
    virtual HRESULT Decrypt(BSTR input, BSTR* output) = 0;
};

inline constexpr DISPID kTxEncryptId = 1;
inline constexpr DISPID kTxDecryptId = 2;

// Objects alive in this module, for DllCanUnloadNow.
std::atomic<long>& TxLiveObjects();
