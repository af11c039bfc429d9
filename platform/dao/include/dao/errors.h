// Engine errors as DAO reports them: CDaoException with the DAO error number and its description.
#pragma once
#include <exception>
#include <memory>
#include <string>

namespace dao {

// The DAO error numbers this engine raises.
enum DaoError : long {
    kErrSyntax = 3000,       // reserved error: statement not supported
    kErrObjectExists = 3012, // object already exists
    kErrUpdateWithoutEdit = 3020,
    kErrNoCurrentRecord = 3021,
    kErrDuplicateKey = 3022,
    kErrFileNotFound = 3024,
    kErrReadOnly = 3027,
    kErrDatabaseFull = 3036,  // database has reached its maximum size
    kErrDiskIo = 3043,        // disk or network error
    kErrNoTransaction = 3034, // commit or rollback without a transaction
    kErrInvalidPath = 3044,
    kErrFileInUse = 3045,
    kErrTooFewParameters = 3061,
    kErrCannotExecuteSelect = 3065,
    kErrExpressionSyntax = 3075,
    kErrInputNotFound = 3078, // cannot find input table or query
    kErrAmbiguousField = 3079,
    kErrUndefinedFunction = 3085,
    kErrSqlStatement = 3129,
    kErrFromClause = 3131,
    kErrFieldTooSmall = 3163,
    kErrRecordDeleted = 3167,
    kErrDatabaseExists = 3204,
    kErrNotSupported = 3251,
    kErrItemNotFound = 3265,
    kErrRequired = 3314,
    kErrZeroLength = 3315,
    kErrUnrecognisedFormat = 3343,
    kErrTypeMismatch = 3464,
    kErrNoCurrentIndex = 3019,
};

struct CDaoErrorInfo {
    long m_lErrorCode = 0;
    std::string m_strSource = "DAO.Database";
    std::string m_strDescription;
    std::string m_strHelpFile;
    long m_lHelpContext = 0;
};

class CDaoException : public std::exception {
  public:
    CDaoException(long code, std::string description);
    CDaoException(const CDaoException& other);
    CDaoException& operator=(const CDaoException& other);

    const char* what() const noexcept override { return m_pErrorInfo->m_strDescription.c_str(); }
    // The description, cut to fit `max` bytes with its terminating zero; FALSE when there is none.
    int GetErrorMessage(char* buffer, unsigned max) const;
    long GetErrorCode() const { return m_pErrorInfo->m_lErrorCode; }

    std::unique_ptr<CDaoErrorInfo> m_pErrorInfo;
    long m_scode = 0x80004005L;
};

[[noreturn]] void ThrowDao(long code, const std::string& description);

} // namespace dao
