// TxCrypto.so: the text coder's exports, which come whole from the coder library.
#include "consoleplugins/txcrypto/TxCoder.h"
