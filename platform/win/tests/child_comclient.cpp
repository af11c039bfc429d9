// Test code: a client of TestCom.Local.  Prints "server <pid>" once it holds an object, then waits
// for "release" on its input (or to be killed) and prints "released".
#include "comtest/test_calc.h"

#include <cstdio>
#include <iostream>
#include <string>

int main() {
    CoInitialize(nullptr);
    CLSID clsid{};
    if (FAILED(CLSIDFromProgID(u"TestCom.Local", &clsid)))
        return 1;
    ITestCalc* calc = nullptr;
    HRESULT hr =
        CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER, IID_ITestCalc, reinterpret_cast<void**>(&calc));
    if (FAILED(hr)) {
        std::printf("failed %08X\n", static_cast<unsigned>(hr));
        return 1;
    }
    LONG pid = 0, tid = 0;
    calc->Where(&pid, &tid);
    std::printf("server %d\n", pid);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "release") {
    }
    calc->Release();
    std::printf("released\n");
    std::fflush(stdout);
    CoUninitialize();
    return 0;
}
