// Property collections: names, replacement in place, sizes, and the archive form.
#include "logcommon/properties.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using namespace logcommon;
using Bytes = std::vector<uint8_t>;

// The bytes count up from first: ByteArray(10, 1) holds 1 to 10. The cast to uint8_t makes the
// count wrap from 255 to 0.
Variant ByteArray(size_t size, uint8_t first = 0) {
    Variant v;
    VARIANT* raw = v.Put();
    raw->vt = VT_ARRAY | VT_UI1;
    raw->parray = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    for (size_t i = 0; i < size; ++i) {
        static_cast<uint8_t*>(raw->parray->pvData)[i] = static_cast<uint8_t>(first + i);
    }
    return v;
}

// Uses a new header writer on each call, so no class named in an earlier archive is taken as
// known; comparing the bytes of two calls depends on that.
Bytes Store(const CProperties& properties) {
    ArchiveWriter out;
    ObjectHeaderWriter headers;
    properties.Store(out, headers);
    return out.Bytes();
}

// A failure is taken from the reader's state after the load. The header reader is new for each
// call, to match Store.
bool Load(const Bytes& bytes, CProperties& properties) {
    ArchiveReader in(bytes.data(), bytes.size());
    ObjectHeaderReader headers;
    properties.Load(in, headers);
    return in.Ok();
}

// Indexes follow the order of arrival: Machine is 0, Level 1, and setting Machine again answers 0
// with the count still 2. Get on an unknown name adds it, which makes the count 4, so the Add at
// the end answers 4 although Level already stands at 1.
TEST(Properties, NamesAreFoundExactlyAndReplacedInPlace) {
    CProperties p;
    EXPECT_EQ(p.SetValue("Machine", Variant(std::string("SRV1")).Get()), 0);
    EXPECT_EQ(p.SetValue("Level", Variant(101).Get()), 1);
    EXPECT_EQ(p.SetValue("Machine", Variant(7).Get()), 0);
    EXPECT_EQ(p.Count(), 2);
    EXPECT_EQ(p.At(0).GetValue().Get().lVal, 7);
    EXPECT_EQ(p.Find("machine"), -1);
    EXPECT_EQ(p.SetString("Title", nullptr), 2);
    EXPECT_EQ(p.At(2).GetValue().Get().vt, VT_BSTR);
    EXPECT_EQ(SysStringLen(p.At(2).GetValue().Get().bstrVal), 0u);
    EXPECT_EQ(p.Get("New").GetName(), "New");
    EXPECT_EQ(p.Count(), 4);
    EXPECT_EQ(p.Add(CGeneralProperty("Level", 3)), 4) << "Add does not look at names";
}

TEST(Properties, ADataPropertyBecomesAPlainValueWhenSet) {
    CProperties p;
    p.Add(CGeneralProperty(CDataProperty("Virus", "/q/extent.dat", 10, 20)));
    EXPECT_EQ(p.At(0).GetValue().Get().vt, VT_I4) << "the placeholder";
    // Setting by name keeps index 0 but swaps the implementation behind it from CDataProperty to
    // CImplGenProperty, so the property no longer refers to an extent file.
    EXPECT_EQ(p.SetValue("Virus", Variant(5).Get()), 0);
    EXPECT_NE(dynamic_cast<const CImplGenProperty*>(&p.At(0).Impl()), nullptr);
}

TEST(Properties, StorageSizeCountsValuesArraysAndFileNames) {
    CProperties p;
    p.SetString("Text", "abc");
    p.SetValue("Data", ByteArray(100).Get());
    EXPECT_EQ(p.StorageSize(), 1100u);
    p.Add(CGeneralProperty(CDataProperty("Virus", "/q/x", 0, 5)));
    // The data property adds 40, which is 4 for each of the 4 characters of /q/x and 24 besides:
    // 1140 in all.
    EXPECT_EQ(p.StorageSize(), 1100u + 4 * 4 + 24);
}

TEST(Properties, ATenByteArrayStoresOneDimensionAndItsBytes) {
    CProperties p;
    p.SetValue("B", ByteArray(10, 1).Get());
    // Written by hand and not taken from Store, so that writer and reader are each held to the
    // format; a mistake shared by both would pass a mere round trip.
    const Bytes expected = {
        1,    0,    0,   0, // count
        0xFF, 0xFF, 1,   0,   16,  0,   'C', 'I', 'm', 'p', 'l', 'G',
        'e',  'n',  'P', 'r', 'o', 'p', 'e', 'r', 't', 'y', 1,   'B', // name
        0x11, 0x20,                                                   // VT_ARRAY | VT_UI1
        0x11, 0,                                                      // element type
        1,    0,    0,   0,                                           // dimensions
        1,    0,    0,   0,                                           // element size
        0,    0,    0,   0,   10,  0,   0,   0,                       // lower bound, count
        1,    2,    3,   4,   5,   6,   7,   8,   9,   10,
    };
    EXPECT_EQ(Store(p), expected);
    CProperties back;
    ASSERT_TRUE(Load(expected, back));
    ASSERT_EQ(back.Count(), 1);
    EXPECT_TRUE(SameValue(back.At(0).GetValue().Get(), p.At(0).GetValue().Get()));
}

TEST(Properties, ACollectionOfEveryKindLoadsAsItWasStored) {
    CProperties p;
    p.SetString("Text", "Grüße");
    p.SetValue("Long", Variant(-5).Get());
    Variant date;
    date.Put()->vt = VT_DATE;
    const_cast<VARIANT&>(date.Get()).date = 45000.25;
    p.SetValue("When", date.Get());
    p.SetValue("Nothing", Variant().Get());
    p.Add(CGeneralProperty(CDataProperty("Virus", "/q/extent.dat", 4096, 5000000)));
    p.Add(CGeneralProperty(CDataProperty("Other", "/q/b.dat", 1, 2)));
    Bytes bytes = Store(p);
    CProperties back;
    ASSERT_TRUE(Load(bytes, back));
    ASSERT_EQ(back.Count(), p.Count());
    for (int i = 0; i < p.Count(); ++i) {
        EXPECT_EQ(back.At(i).GetName(), p.At(i).GetName());
        EXPECT_TRUE(SameValue(back.At(i).GetValue().Get(), p.At(i).GetValue().Get())) << i;
    }
    auto* data = dynamic_cast<const CDataProperty*>(&back.At(5).Impl());
    ASSERT_NE(data, nullptr) << "the second data property comes by class index";
    EXPECT_EQ(data->FileName(), "/q/b.dat");
    EXPECT_EQ(data->Offset(), 1u);
    EXPECT_EQ(data->Length(), 2u);
    // Storing the loaded collection again must give the same bytes. This also covers what the loop
    // above cannot see, since GetValue of a data property gives just a placeholder.
    EXPECT_EQ(Store(back), bytes);
}

TEST(Properties, CutOrForgedInputFailsWithoutReadingPastTheEnd) {
    CProperties p;
    p.SetString("Text", "abc");
    p.SetValue("B", ByteArray(10).Get());
    p.Add(CGeneralProperty(CDataProperty("Virus", "/q/x", 0, 5)));
    Bytes bytes = Store(p);
    // Tries each proper prefix, from no bytes to one short of the whole. Each must fail and leave
    // the collection empty, without the properties that were read before the cut.
    for (size_t size = 0; size < bytes.size(); ++size) {
        Bytes cut(bytes.begin(), bytes.begin() + size);
        CProperties back;
        EXPECT_FALSE(Load(cut, back)) << size;
        EXPECT_EQ(back.Count(), 0);
    }
    // Here the content is bad and not just the length: sizes far beyond the bytes that follow, a
    // class that cannot be resolved or is no property, a value type that is not accepted.
    const Bytes forged[] = {
        {0xFF, 0xFF, 0xFF, 0x7F},                               // a count of billions
        {1, 0, 0, 0, 0x01, 0x80},                               // a class index never named
        {1, 0, 0, 0, 0xFF, 0xFF, 1, 0, 3, 0, 'A', 'B', 'C', 0}, // no property class
        {1,   0,   0,   0,   0xFF, 0xFF, 1,   0,   16,  0, 'C',  'I',  'm',  'p',  'l', 'G', 'e',
         'n', 'P', 'r', 'o', 'p',  'e',  'r', 't', 'y', 1, 'B',  0x11, 0x20, 0x11, 0,   1,   0,
         0,   0,   1,   0,   0,    0,    0,   0,   0,   0, 0xFF, 0xFF, 0xFF, 0x7F, 1},
        {1,   0,   0,   0,   0xFF, 0xFF, 1,   0,   16,  0,   'C', 'I', 'm', 'p',  'l',
         'G', 'e', 'n', 'P', 'r',  'o',  'p', 'e', 'r', 't', 'y', 1,   'B', 0x09, 0x00}, // an interface
    };
    for (const Bytes& f : forged) {
        CProperties back;
        EXPECT_FALSE(Load(f, back));
    }
}

} // namespace
