/*
 * Deletes old trace and exchange rows by running stored queries with a cut-off time. Traces are
 * cut by age alone. For exchange rows ExchangeCutOff chooses between an age and a limit on the
 * number of rows, and RunExchangeRetention passes its result to the delete query.
 */
#include "logserver/retention.h"

#include "logcommon/properties.h"

#include <memory>

namespace logserver {

using logcommon::CAbstractDatabase;
using logcommon::CAbstractQuery;
using logcommon::CAbstractRecordSet;

namespace {

const char kUser[] = "ExchangeLog";

VARIANT Date(double value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DATE;
    v.date = value;
    return v;
}

} // namespace

// The age rule needs all three settings; if one is missing, the row limit decides. One day, 12
// hours and 0 minutes give now - 1.5.
std::optional<double> ExchangeCutOff(DBManager& manager, const ExchangeKeepSettings& settings, double now) {
    if (settings.keepDays && settings.keepHours && settings.keepMinutes) {
        return now - *settings.keepDays - *settings.keepHours / 24.0 - *settings.keepMinutes / 1440.0;
    }
    CAbstractDatabase* db = manager.GetDefaultDatabase(kUser, 0);
    if (!db) {
        return std::nullopt;
    }
    std::unique_ptr<CAbstractQuery> count(db->CreateQuery("SELECT * FROM [Exchange_Body count Query]"));
    int32_t rows = 0;
    // The negative check must come before the cast, which would turn -1 into 4294967295 and so
    // exceed the limit.
    if (!count->LookupValue("Count Of Exchange_Body", rows) || rows < 0 ||
        static_cast<uint32_t>(rows) <= settings.maxRecords) {
        return std::nullopt;
    }
    // Ordered by the time the cut is made by, so only the excess, the oldest, can go.
    std::unique_ptr<CAbstractQuery> query(
        db->CreateQuery("SELECT * FROM [ExchangeLog Query] ORDER BY ServerDateTime ASC"));
    std::unique_ptr<CAbstractRecordSet> set(query->OpenRecordSet());
    if (!set) {
        return std::nullopt;
    }
    set->Requery();
    std::optional<double> cutOff;
    // With 1050 rows and a limit of 1000 this moves 50 rows on from the oldest, and the time of
    // the 51st becomes the cut-off. The subtraction cannot wrap, because rows is greater than the
    // limit here.
    if (set->MoveFirst() && set->Move(static_cast<int32_t>(rows - settings.maxRecords))) {
        const int index = set->Values().Find("ServerDateTime");
        if (index >= 0) {
            const logcommon::Variant value = set->Values().At(index).GetValue();
            if (value.Get().vt == VT_DATE) {
                cutOff = value.Get().date;
            }
        }
    }
    set->Close();
    return cutOff;
}

// The finest unit in use sets the pace: each minute, each hour, or each day when both are zero.
uint32_t TraceRetentionPeriodSeconds(uint32_t keepHours, uint32_t keepMinutes) {
    return keepMinutes != 0 ? 60 : keepHours != 0 ? 3600 : 86400;
}

HRESULT RunTraceRetention(DBManager& manager, uint32_t keepDays, uint32_t keepHours, uint32_t keepMinutes,
                          double now) {
    CAbstractDatabase* db = manager.GetDefaultDatabase("MTraceLog", 0);
    if (!db) {
        return E_UNEXPECTED;
    }
    std::unique_ptr<CAbstractQuery> query(db->CreateQuery("delete old debugs"));
    // Dates count days, so 1 day, 6 hours and 30 minutes go back by 1 + 0.25 + 0.0208.
    query->Parameters().SetValue("TheDate", Date(now - keepDays - keepHours / 24.0 - keepMinutes / 1440.0));
    return query->Execute();
}

HRESULT RunExchangeRetention(DBManager& manager, const ExchangeKeepSettings& settings, double now) {
    const std::optional<double> cutOff = ExchangeCutOff(manager, settings, now);
    // Without a cut-off nothing is deleted, and that counts as success, also when the row count
    // could not be read.
    if (!cutOff) {
        return S_OK;
    }
    CAbstractDatabase* db = manager.GetDefaultDatabase(kUser, 0);
    if (!db) {
        return E_UNEXPECTED;
    }
    std::unique_ptr<CAbstractQuery> query(db->CreateQuery("delete old Exchange"));
    query->Parameters().SetValue("TheTime", Date(*cutOff));
    return query->Execute();
}

} // namespace logserver
