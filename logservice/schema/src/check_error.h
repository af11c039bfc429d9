// Each step of creating or checking the database passes its result through GenCheck; an error
// throws the CheckError that the export catches once and turns into FALSE.
#pragma once

namespace kvgdb {

class CheckError {
  public:
    enum ErrorType { kFine = 0, kWarning = 1, kError = 2 };
    explicit CheckError(ErrorType type) : type_(type) {}
    ErrorType Type() const { return type_; }

  private:
    ErrorType type_;
};

inline CheckError::ErrorType BoolCheck(int result) {
    return result == 0 ? CheckError::kError : CheckError::kFine;
}

template <typename Predicate> void GenCheck(int result, Predicate predicate) {
    CheckError::ErrorType type = predicate(result);
    if (type == CheckError::kError) {
        throw CheckError(type);
    }
}

} // namespace kvgdb
