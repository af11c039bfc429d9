// Table definitions: fields and indexes gathered, then made in one step by Append.
#include "dao/dao.h"
#include "engine.h"

namespace dao {

using detail::EqualsNoCase;

namespace {

// Callers go on to use the pointer or index they have just tested, so this has to leave by
// exception.
void NotFound() {
    ThrowDao(kErrItemNotFound, "Item not found in this collection.");
}

// The range test depends on the numeric order of the type constants between dbBoolean and dbMemo.
bool KnownType(short type) {
    return (type >= dbBoolean && type <= dbMemo) || type == dbGUID;
}

} // namespace

// open_ is set by Create and Open and cleared by Close; the methods that read or extend the
// definition start with this check.
void CDaoTableDef::CheckOpen() const {
    if (!open_) {
        ThrowDao(3420, "Object invalid or no longer set.");
    }
}

// Starts a definition in memory only; the table is made by Append. Whatever an earlier Create or
// Open gathered is dropped, and the last two parameters are ignored.
void CDaoTableDef::Create(const std::string& name, long attributes, const std::string&, const std::string&) {
    m_pDatabase->Engine();
    if (name.empty()) {
        ThrowDao(3125, "'' is not a valid name.");
    }
    name_ = name;
    attributes_ = attributes;
    fields_.clear();
    indexes_.clear();
    open_ = true;
    appended_ = false;
}

// Copies the stored definition into fields_ and indexes_, so later changes to the table do not
// show here until it is opened again. name_ takes the stored spelling rather than the caller's.
void CDaoTableDef::Open(const std::string& name) {
    const detail::TableDef* t = m_pDatabase->Engine().Table(name);
    if (t == nullptr) {
        NotFound();
    }
    name_ = t->name;
    attributes_ = t->attributes;
    fields_.clear();
    indexes_.clear();
    for (const detail::FieldDef& f : t->fields) {
        CDaoFieldInfo info;
        info.m_strName = f.name;
        info.m_nType = f.type;
        info.m_lSize = f.size;
        info.m_lAttributes = f.attributes;
        info.m_nOrdinalPosition = f.ordinal;
        info.m_bRequired = f.required;
        info.m_bAllowZeroLength = f.allowZeroLength;
        info.m_lCollatingOrder = f.collatingOrder;
        // A column of a stored table is its own source, hence its own name and table here.
        info.m_strSourceField = f.name;
        info.m_strSourceTable = t->name;
        info.m_strDefaultValue = f.defaultValue;
        info.m_strValidationRule = f.validationRule;
        info.m_strValidationText = f.validationText;
        fields_.push_back(std::move(info));
    }
    for (const detail::IndexDef& i : t->indexes) {
        CDaoIndexInfo info;
        info.m_strName = i.name;
        for (const auto& [field, desc] : i.fields) {
            info.m_fields.push_back({field, desc});
        }
        info.m_bPrimary = i.primary;
        info.m_bUnique = i.unique;
        info.m_bClustered = i.clustered;
        info.m_bIgnoreNulls = i.ignoreNulls;
        info.m_bRequired = i.required;
        info.m_bForeign = i.foreign;
        indexes_.push_back(std::move(info));
    }
    open_ = true;
    // With appended_ set, CreateField, CreateIndex and Append refuse to work on this object.
    appended_ = true;
}

// Clears only the flag; the gathered lists stay in memory until the next Create or Open empties
// them.
void CDaoTableDef::Close() {
    open_ = false;
}

// Checks a field fully before storing it, so a refused field leaves fields_ as it was. Names are
// compared without regard to case.
void CDaoTableDef::CreateField(const CDaoFieldInfo& info) {
    CheckOpen();
    if (appended_) {
        ThrowDao(kErrNotSupported,
                 "Operation is not supported for this type of object: fields of a stored table.");
    }
    if (info.m_strName.empty()) {
        ThrowDao(3125, "'' is not a valid name.");
    }
    for (const CDaoFieldInfo& f : fields_) {
        if (EqualsNoCase(f.m_strName, info.m_strName)) {
            ThrowDao(3191, "Can't define field '" + info.m_strName + "' more than once.");
        }
    }
    if (!KnownType(info.m_nType)) {
        ThrowDao(3259, "Invalid field data type.");
    }
    // Size 0 passes here because it is replaced by the default length below; other types are not
    // checked for size.
    if (info.m_nType == dbText && (info.m_lSize < 0 || info.m_lSize > 255)) {
        ThrowDao(3001, "Invalid argument: a Text field holds 1 to 255 characters.");
    }
    // Works on a copy, as the caller's info is const: a Text field given with size 0 is stored
    // with 50.
    CDaoFieldInfo f = info;
    if (f.m_nType == dbText && f.m_lSize == 0) {
        f.m_lSize = 50;
    }
    fields_.push_back(std::move(f));
}

// Shorthand for the overload above, which makes the checks; members not given here keep the
// defaults of CDaoFieldInfo.
void CDaoTableDef::CreateField(const std::string& name, short type, long size, long attributes) {
    CDaoFieldInfo info;
    info.m_strName = name;
    info.m_nType = type;
    info.m_lSize = size;
    info.m_lAttributes = attributes;
    CreateField(info);
}

// Refuses a repeated name and a second primary key. The index's field names are not compared with
// fields_ here, so an index may be described before its fields.
void CDaoTableDef::CreateIndex(const CDaoIndexInfo& info) {
    CheckOpen();
    if (appended_) {
        ThrowDao(kErrNotSupported,
                 "Operation is not supported for this type of object: indexes of a stored table.");
    }
    for (const CDaoIndexInfo& i : indexes_) {
        if (EqualsNoCase(i.m_strName, info.m_strName)) {
            ThrowDao(3284, "Index already exists.");
        }
        if (i.m_bPrimary && info.m_bPrimary) {
            ThrowDao(3283, "Primary key already exists.");
        }
    }
    indexes_.push_back(info);
}

// Turns the gathered lists into an engine definition, in the order they were created, and makes
// the table from it. It works once per Create.
void CDaoTableDef::Append() {
    CheckOpen();
    if (appended_) {
        ThrowDao(3367, "Cannot append. An object with that name already exists in the collection.");
    }
    detail::Engine& engine = m_pDatabase->Engine();
    // Done before the definition is built, so a name already taken stops Append before any change
    // to the database.
    engine.CheckNameFree(name_);
    detail::TableDef def;
    def.name = name_;
    def.attributes = attributes_;
    for (const CDaoFieldInfo& f : fields_) {
        detail::FieldDef d;
        d.name = f.m_strName;
        d.type = f.m_nType;
        d.size = f.m_lSize;
        d.attributes = f.m_lAttributes;
        d.ordinal = f.m_nOrdinalPosition;
        d.required = f.m_bRequired;
        d.allowZeroLength = f.m_bAllowZeroLength;
        d.collatingOrder = f.m_lCollatingOrder;
        d.defaultValue = f.m_strDefaultValue;
        d.validationRule = f.m_strValidationRule;
        d.validationText = f.m_strValidationText;
        def.fields.push_back(std::move(d));
    }
    for (const CDaoIndexInfo& i : indexes_) {
        detail::IndexDef d;
        d.name = i.m_strName;
        for (const CDaoIndexFieldInfo& f : i.m_fields) {
            d.fields.emplace_back(f.m_strName, f.m_bDescending);
        }
        d.primary = i.m_bPrimary;
        // A primary index is stored as unique even if the caller left m_bUnique off. Only the
        // engine's definition gets this; the entry in indexes_ keeps the caller's flag.
        d.unique = i.m_bUnique || i.m_bPrimary;
        d.clustered = i.m_bClustered;
        d.ignoreNulls = i.m_bIgnoreNulls;
        d.required = i.m_bRequired;
        d.foreign = i.m_bForeign;
        def.indexes.push_back(std::move(d));
    }
    // appended_ changes only after CreateTable and Commit have returned, so an exception leaves
    // the gathered definition open to changes and another Append.
    detail::Savepoint sp(engine);
    engine.CreateTable(def);
    sp.Commit();
    appended_ = true;
}

// The index counts from 0 and is tested for negative values before it is used; the caller gets a
// copy, so changing info does not alter the definition. The options are ignored.
void CDaoTableDef::GetFieldInfo(int index, CDaoFieldInfo& info, unsigned) const {
    CheckOpen();
    if (index < 0 || index >= static_cast<int>(fields_.size())) {
        NotFound();
    }
    info = fields_[index];
}

// Finds the position without regard to case, then leaves the copying to the overload by index.
void CDaoTableDef::GetFieldInfo(const std::string& name, CDaoFieldInfo& info, unsigned options) const {
    CheckOpen();
    for (size_t i = 0; i < fields_.size(); ++i) {
        if (EqualsNoCase(fields_[i].m_strName, name)) {
            GetFieldInfo(static_cast<int>(i), info, options);
            return;
        }
    }
    NotFound();
}

void CDaoTableDef::GetIndexInfo(int index, CDaoIndexInfo& info, unsigned) const {
    CheckOpen();
    if (index < 0 || index >= static_cast<int>(indexes_.size())) {
        NotFound();
    }
    info = indexes_[index];
}

// Works like the lookup of a field by name: position first, then the overload by index.
void CDaoTableDef::GetIndexInfo(const std::string& name, CDaoIndexInfo& info, unsigned options) const {
    CheckOpen();
    for (size_t i = 0; i < indexes_.size(); ++i) {
        if (EqualsNoCase(indexes_[i].m_strName, name)) {
            GetIndexInfo(static_cast<int>(i), info, options);
            return;
        }
    }
    NotFound();
}

// The definition keeps no count of its own; the database is asked by name on each call, so the
// number follows later inserts and deletes.
long CDaoTableDef::GetRecordCount() {
    CheckOpen();
    CDaoTableDefInfo info;
    m_pDatabase->GetTableDefInfo(name_, info);
    return info.m_lRecordCount;
}

} // namespace dao
