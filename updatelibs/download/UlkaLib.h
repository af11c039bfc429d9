// UlkaLib, the download library: the auto-update task loads it by file name and binds these
// exports by name.  Texts are native (UTF-8); every text setting holds at most 254 characters.
#pragma once

#ifdef __cplusplus
extern "C" {
#endif

// Called once per received block with the remote path, an empty text, a null pointer and a
// percentage that climbs slowly to 85, then with 100 when the data has ended.
typedef void (*ULKA_PROGRESS)(const char* remotePath, const char* text, void* data, int percent);

// Results of the download functions.
#define ULKA_OK 0
#define ULKA_UNREACHABLE 14
#define ULKA_LOCAL_FILE 15
#define ULKA_PROXY_AUTH 16
#define ULKA_STOPPED 17
#define ULKA_FAILED 19
#define ULKA_NO_FILE 20

int ULKA_DRV_Initialise(ULKA_PROGRESS callback, int value);
void ULKA_SetUserInfo(const char* user, const char* password, const char* host, const char* directory);
int ULKA_ProxyAuthenticate(const char* user, const char* password, char* out);
void ULKA_ProxyDeauthenticate(char* userOut, char* passwordOut, const char* encoded);
void ULKA_SetProxies(const char* reserved1, int reserved2, const char* reserved3, int reserved4,
                     const char* proxyHost, int proxyPort, const char* proxyAuthorisation, int useProxy);
int ULKA_DRV_Download(int tarFlag, int type, const char* version, int reserved,
                      const char* destinationDirectory);
int ULKA_StopDownload(void);
int ULKA_GetFileStatus(int index, char* name, char* text2, char* kind, int* number, char* text5, char* text6,
                       char* text7);
void ULKA_Cleanup(void);
int ULKA_GetLastError(void);
int ULKA_FTPLogin(void);
int ULKA_DownloadSpecificFile(const char* fileName, const char* destinationDirectory);
void ULKA_FTPLogout(void);

#ifdef __cplusplus
}
#endif
