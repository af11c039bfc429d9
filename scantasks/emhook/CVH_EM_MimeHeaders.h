// The one header of a message's own MIME headers that the signed-message exemption reads.
#pragma once
#include <string>

// The value of a header (name in lower case) in lower-case MIME headers, without its parameters and
// surrounding blanks; empty when the headers lack it.  Only a name at the start of a line counts.
std::string EMMimeHeaderValue(const std::string& strHeaders, const std::string& strName);

// Whether lower-case headers make the part an S/MIME entity (application/pkcs7-mime or
// application/x-pkcs7-mime).
bool EMIsPkcs7Entity(const std::string& strHeaders);
