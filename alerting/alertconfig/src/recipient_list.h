// The in-memory list of alert recipients of the configured computer, loaded from and saved to its
// Recipients key as Recipient0, Recipient1, ...
#pragma once
#include <list>
#include <string>
#include "winrt/registry.h"

namespace alvcnfg {

using Recipient = std::list<std::u16string>::iterator;

enum class SaveResult { Saved, Incomplete, KeyFailed, WriteFailed };

class RecipientList {
  public:
    // Reads every value of any size, each inserted at the front.  A value that cannot be read
    // leaves the list incomplete (Complete() false) instead of ending the load, so that no save can
    // drop the recipients after it.
    void Load(HKEY root);
    // Writes the list from its front as Recipient0..n-1, then deletes the values beyond: a failure
    // midway leaves every recipient stored under some name.  An incomplete list is not saved at all.
    SaveResult Save(HKEY root);
    bool Complete() const { return complete_; }

    // A new recipient text (default priority), at the front.
    Recipient Add(std::u16string text);
    void Remove(Recipient recipient);
    // The end() iterator when the list is empty.
    Recipient Last();
    Recipient end() { return items_.end(); }
    Recipient begin() { return items_.begin(); }
    size_t size() const { return items_.size(); }
    bool Changed() const { return changed_; }
    void MarkChanged() { changed_ = true; }

    // Walks from the front; meeting edited (end() for a new recipient, not yet listed) ends the walk
    // with true.  Another recipient of type whose Recipient equals name (without regard to case, with the
    // leading backslashes of the kinds that get them) is a duplicate.
    bool FindDuplicate(const std::u16string& name, const std::u16string& type, Recipient edited);

  private:
    std::list<std::u16string> items_;
    bool changed_ = false;
    bool complete_ = true;
};

} // namespace alvcnfg
