// The log and quarantine database as static descriptor lists.  Every list ends with an entry whose
// name is null; creation and the check walk the same lists.
#pragma once
#include <cstdint>

namespace kvgdb {

struct FieldDesc {
    const char* name;
    int16_t type;
    int32_t size;
    int32_t attributes;
    int16_t ordinalPosition;
    bool required;
    bool allowZeroLength;
    int32_t collatingOrder;
    const char* foreignName;
    const char* sourceField;
    const char* sourceTable;
    const char* validationRule;
    const char* validationText;
    const char* defaultValue;
};

struct IndexFieldDesc {
    const char* name;
    bool descending;
};

struct IndexDesc {
    const char* name;
    IndexFieldDesc fields[3];
    int16_t fieldCount;
    bool primary;
    bool unique;
    bool clustered;
    bool ignoreNulls;
    bool required;
    bool foreign;
    int32_t distinctCount;
};

struct TableDesc {
    const char* name;
    const FieldDesc* fields;
    const IndexDesc* indexes;
};

struct QueryDesc {
    const char* name;
    int16_t type;
    bool updatable;
    bool returnsRecords;
    const char* sql;
    const char* connect;
    int16_t odbcTimeout;
};

struct RelationFieldDesc {
    const char* name;
    const char* foreignName;
};

struct RelationDesc {
    const char* name;
    const char* table;
    const char* foreignTable;
    int32_t attributes;
    RelationFieldDesc fields[3];
    int16_t fieldCount;
};

extern const TableDesc kTables[];
extern const QueryDesc kQueries[];
extern const RelationDesc kRelations[];

} // namespace kvgdb
