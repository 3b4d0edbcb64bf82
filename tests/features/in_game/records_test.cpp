// The in-game store's and the devices' records: read as the backend sends
// them, written to the page with every key in declaration order.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "bindings/describe.hpp"
#include "in_game/devices.hpp"
#include "in_game/hardware.hpp"
#include "in_game/records.hpp"
#include "json/codec.hpp"

namespace pq::in_game {
namespace {

// Reads text as T and writes the result back, so one string comparison covers parsing, defaults
// and key order together. A failed read returns "error: " plus its message, which cannot equal the
// expected JSON, so the reason shows up in the test's own diff and the empty result is not
// dereferenced.
template <class T>
std::string round_trip(const std::string& text) {
  auto read = json::from_text<T>(text);
  if (!read.ok()) return "error: " + read.error();
  return json::to_text(*read);
}

// Gives the reader's error message, or the word "accepted" when the text was read without one. A
// search for an expected message therefore fails on wrongly accepted input, and the failure output
// says so.
template <class T>
std::string failure(const std::string& text) {
  auto read = json::from_text<T>(text);
  return read.ok() ? "accepted" : read.error();
}

// The closing brace is left off on purpose: callers append either "}" or further members. These
// five keys are enough for a catalogue to be read; the first test below reads exactly this text.
const std::string kBareCatalogue =
    R"({"soft_currency":{"name":"Gems"},"categories":[],"items":[],"packs":[],"tiers":[])";
// Puts a comma before the members and closes the object, so members must hold at least one key and
// value. With "enabled":null the text ends in "tiers":[],"enabled":null}.
std::string catalogue_with(const std::string& members) { return kBareCatalogue + "," + members + "}"; }

// Leaves out the three tag keys and carries a negative price, which the reader takes as it is.
const std::string kItem =
    R"({"id":"i1","name":"Blade","cat":"Weapons","rarity":"Epic","rarityColor":"#a0f","cover":"c.png","price":-5,)"
    R"("owned":false,"buyable":true,"desc":""})";
// The same item as it is written: the absent tag keys come out as null between buyable and desc,
// at their declared place and not at the end. A change to the field order of the item record has
// to be repeated here.
const std::string kItemOut =
    R"({"id":"i1","name":"Blade","cat":"Weapons","rarity":"Epic","rarityColor":"#a0f","cover":"c.png","price":-5,)"
    R"("owned":false,"buyable":true,"tag":null,"tagBg":null,"tagFg":null,"desc":""})";
// xpPct is 140 here and is still 140 in the expected output, so a percentage above 100 is neither
// refused nor cut down. The id and the two premium flags are absent, which shows their defaults.
const std::string kPass =
    R"({"name":"S1","season":"Spring","level":3,"tiersTotal":50,"xpPct":140,"xpStr":"1/2","daysLeft":9,)"
    R"("premiumStr":"900","premiumApproxStr":"~9 USD"})";

TEST(InGameCatalogue, DefaultsAndAbsentFieldsAreWrittenOut) {
  // Two kinds of absence meet here. Some keys fall back to a value (balance to 0, enabled to
  // true), while the others, such as logo_url and layout, are written as null.
  EXPECT_EQ(round_trip<InGameStoreCatalog>(kBareCatalogue + "}"),
            R"({"soft_currency":{"name":"Gems","logo_url":null,"balance":0},"categories":[],"items":[],)"
            R"("featured":null,"packs":[],"tiers":[],"pass":null,"active_sub":null,"game_title":null,)"
            R"("enabled":true,"layout":null})");

  // The keys come in another order than the declared one, and a few are unknown: subscription in
  // the layout, id in the currency and ends_in in the deal. Unknown keys are skipped without an
  // error. The name ends_in is not taken for endsIn, so the deal is written with an empty endsIn.
  // The pack's price_cents is the largest 32-bit signed value, the upper end that must still be
  // read.
  const std::string full =
      R"({"layout":{"items":[{"id":"membership","x":2,"y":0,"w":1,"h":1.5}],"subscription":{"a":1}},)"
      R"("soft_currency":{"id":"skipped","name":"","logo_url":null,"balance":7},"enabled":false,)"
      R"("categories":[{"id":"all","name":"All"}],"items":[)" +
      kItem +
      R"(],"featured":{"title":"Deal","desc":"d","img":"i","discount":30,"was":100,"now":70,"ends_in":"x"},)"
      R"("packs":[{"id":"p1","amount":500,"price_cents":2147483647}],)"
      R"("tiers":[{"id":"t1","name":"Gold","pricePerMonth":799,"perks":[]}],"pass":)" +
      kPass +
      R"(,"active_sub":{"tier":"Gold","pricePerMonth":799.5,"renews":"May 1","status":"paused"},"game_title":"G"})";
  // Whole numbers read into floating-point fields are written with a decimal part: 799 becomes
  // 799.0 and x goes from 2 to 2.0, while 799.5 and 1.5 stay as they were. Integer fields such as
  // balance keep their plain form. The comparison is on text, so this difference matters.
  EXPECT_EQ(
      round_trip<InGameStoreCatalog>(full),
      R"({"soft_currency":{"name":"","logo_url":null,"balance":7},"categories":[{"id":"all","name":"All"}],)"
      R"("items":[)" +
          kItemOut +
          R"(],"featured":{"id":null,"title":"Deal","desc":"d","img":"i","discount":30,"was":100,"now":70,)"
          R"("endsIn":"","owned":false,"buyable":true},)"
          R"("packs":[{"id":"p1","amount":500,"price_cents":2147483647,"bonusStr":null,"highlighted":false}],)"
          R"("tiers":[{"id":"t1","name":"Gold","pricePerMonth":799.0,"popular":false,"current":false,"perks":[]}],)"
          R"("pass":{"id":null,"name":"S1","season":"Spring","level":3,"tiersTotal":50,"xpPct":140,"xpStr":"1/2",)"
          R"("daysLeft":9,"premiumStr":"900","premiumApproxStr":"~9 USD","premium_owned":false,)"
          R"("premium_buyable":true},)"
          R"("active_sub":{"tier":"Gold","tier_slug":null,"pricePerMonth":799.5,"renews":"May 1",)"
          R"("status":"paused"},"game_title":"G","enabled":false,)"
          R"("layout":{"columns":null,"items":[{"id":"membership","x":2.0,"y":0.0,"w":1.0,"h":1.5}],)"
          R"("order":null,"currency":null,"itemstore":null,"featured":null,"pass":null,"membership":null,)"
          R"("itemstore_page_size":null,"pass_page_size":null}})");

  // A held membership without a status is active; an empty layout has all ten keys.
  EXPECT_EQ(round_trip<InGameActiveSub>(R"({"tier":"G","pricePerMonth":0,"renews":"r"})"),
            R"({"tier":"G","tier_slug":null,"pricePerMonth":0.0,"renews":"r","status":"active"})");
  EXPECT_EQ(round_trip<InGameLayout>("{}"),
            R"({"columns":null,"items":null,"order":null,"currency":null,"itemstore":null,"featured":null,)"
            R"("pass":null,"membership":null,"itemstore_page_size":null,"pass_page_size":null})");
  // An empty items list stays [] and is not turned into null, so the page can tell it from an
  // absent one. A negative columns value is accepted; the page sizes are unsigned, with 0 as the
  // lowest value, and -1 is refused in the next test.
  EXPECT_EQ(round_trip<InGameLayout>(R"({"items":[],"columns":-2,"itemstore_page_size":0})"),
            R"({"columns":-2,"items":[],"order":null,"currency":null,"itemstore":null,"featured":null,)"
            R"("pass":null,"membership":null,"itemstore_page_size":0,"pass_page_size":null})");
}

// A fault at whatever depth must surface as the error of the whole read, not as a skipped item or
// a default. Where two fields are missing, the earlier declared one is named: without items and
// tiers the message is about items, and an item without cover and desc is reported for cover. A
// key with a default may be absent but may not be null, as enabled, balance, endsIn and
// highlighted show. Integer fields refuse 1200.0 although its value is whole.
TEST(InGameCatalogue, AnyFaultFailsTheWholeCatalogue) {
  // error_part is only a piece of the message, so the wording around it can change without
  // breaking the case.
  struct Case {
    std::string text, error_part;
  } cases[] = {
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[],"packs":[]})", "missing field `tiers`"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"packs":[]})", "missing field `items`"},
      {catalogue_with(R"("enabled":null)"), "invalid type"},
      {R"({"soft_currency":{"name":"G","balance":null},"categories":[],"items":[],"packs":[],"tiers":[]})",
       "invalid type"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[{"id":"i","name":"n","cat":"c","rarity":"r",)"
       R"("rarityColor":"x","cover":"c","price":1200.0,"owned":true,"buyable":true,"desc":""}],"packs":[],"tiers":[]})",
       "expected i32"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[{"id":"i","name":"n","cat":"c","rarity":"r",)"
       R"("rarity_color":"x","cover":"c","price":1,"owned":true,"buyable":true,"desc":""}],"packs":[],"tiers":[]})",
       "missing field `rarityColor`"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[{"id":"i","name":"n","cat":"c","rarity":"r",)"
       R"("rarityColor":"x","price":1,"owned":true,"buyable":true}],"packs":[],"tiers":[]})",
       "missing field `cover`"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[{"id":"i","name":"n","cat":"c","rarity":"r",)"
       R"("rarityColor":"x","cover":"c","price":1,"buyable":true,"desc":""}],"packs":[],"tiers":[]})",
       "missing field `owned`"},
      {catalogue_with(R"("featured":{"title":"t","desc":"d","img":"i","discount":2147483648,"was":1,"now":1})"),
       "expected i32"},
      {catalogue_with(R"("featured":{"title":"t","desc":"d","img":"i","discount":1,"was":1,"now":1,"endsIn":null})"),
       "invalid type"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[],"packs":[{"id":"a","id":"a","amount":1,)"
       R"("price_cents":1}],"tiers":[]})",
       "duplicate field `id`"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[],"packs":[{"id":"a","amount":1,"price_cents":4.5}],)"
       R"("tiers":[]})",
       "expected i32"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[],"packs":[{"id":"a","amount":1,"price_cents":1,)"
       R"("highlighted":null}],"tiers":[]})",
       "invalid type"},
      {R"({"soft_currency":{"name":"G"},"categories":[],"items":[],"packs":[],"tiers":[{"id":"t","name":"n",)"
       R"("pricePerMonth":1}]})",
       "missing field `perks`"},
      {catalogue_with(R"("layout":{"itemstore_page_size":-1})"), "expected u32"},
      {catalogue_with(R"("layout":{"pass_page_size":4294967296})"), "expected u32"},
      {catalogue_with(R"("layout":{"items":[{"id":"x","x":0,"y":0,"w":1}]})"), "missing field `h`"},
      {catalogue_with(R"("layout":{"pass":)" + kPass + "}"), "missing field `cols`"},
      {catalogue_with(R"("pass":{"cols":1,"rows":1})"), "missing field `name`"},
  };
  for (const Case& c : cases) {
    // Text that is read without error gives "accepted" here, which contains none of the expected
    // parts, so the check below fails for it too.
    const std::string error = failure<InGameStoreCatalog>(c.text);
    EXPECT_NE(error.find(c.error_part), std::string::npos) << c.text << "\n -> " << error;
  }
}

TEST(InGamePurchases, AbsentKeysAreWrittenAsNullAndFaultsFail) {
  // The balance is the largest 32-bit signed value; one more, 2147483648, is refused in the cases
  // below.
  EXPECT_EQ(round_trip<InGameBuyResponse>(R"({"purchase_id":"p","balance":2147483647})"),
            R"({"purchase_id":"p","balance":2147483647,"soft_amount":null,"item_id":null,"featured_id":null,)"
            R"("pass_id":null})");
  // A record can also be read from an array whose values follow the declared field order. Here "p"
  // fills purchase_id and 3 fills balance, and the nullable fields after them may be left off. The
  // array with "p" alone fails below, because balance is required. Reordering the fields would
  // change what such an array means.
  EXPECT_EQ(round_trip<InGameBuyResponse>(R"(["p",3])"),
            R"({"purchase_id":"p","balance":3,"soft_amount":null,"item_id":null,"featured_id":null,"pass_id":null})");
  // spend_category comes last in the input but is written straight after kind, its declared place.
  EXPECT_EQ(round_trip<std::vector<InGamePurchaseHistoryEntry>>(
                R"([{"id":"h","kind":"item","title":"Blade","created_at":"t","spend_category":"other"}])"),
            R"([{"id":"h","kind":"item","spend_category":"other","title":"Blade","soft_amount":null,)"
            R"("fiat_amount_cents":null,"fiat_currency":null,"created_at":"t"}])");
  // Blanks around the JSON value are allowed, and an empty history is a valid result.
  EXPECT_EQ(round_trip<std::vector<InGamePurchaseHistoryEntry>>(" [] "), "[]");
  // A null catalog and an absent client_secret both end as null in the output.
  EXPECT_EQ(round_trip<InGameSubscribeResponse>(R"({"mode":"free","catalog":null})"),
            R"({"mode":"free","client_secret":null,"customer_session_client_secret":null,"subscription_id":null,)"
            R"("catalog":null})");

  struct Case {
    std::string text, error_part;
  } buys[] = {
      {R"({"purchase_id":"p"})", "missing field `balance`"},
      {R"({"purchase_id":"p","balance":null})", "invalid type"},
      {R"({"purchase_id":"p","balance":10.5})", "expected i32"},
      {R"({"purchase_id":"p","balance":2147483648})", "expected i32"},
      {R"(["p"])", "invalid length 1, expected struct InGameBuyResponse with 6 elements"},
  };
  for (const Case& c : buys)
    EXPECT_NE(failure<InGameBuyResponse>(c.text).find(c.error_part), std::string::npos) << c.text;
  // The first entry is complete and only the second lacks created_at, yet no partial list comes
  // back: one bad entry fails the whole history.
  EXPECT_NE(failure<std::vector<InGamePurchaseHistoryEntry>>(
                R"([{"id":"a","kind":"k","title":"t","created_at":"c"},{"id":"b","kind":"k","title":"t"}])")
                .find("missing field `created_at`"),
            std::string::npos);
  // Key names are matched by case: "Mode" counts as an unknown key and is skipped, which leaves
  // mode missing.
  EXPECT_NE(failure<InGameSubscribeResponse>(R"({"Mode":"free"})").find("missing field `mode`"), std::string::npos);
  // A catalog that is present must be complete. A fault inside it fails the response and does not
  // turn the field into null.
  EXPECT_NE(failure<InGameSubscribeResponse>(R"({"mode":"pay","catalog":{"soft_currency":{"name":"G"}}})")
                .find("missing field `categories`"),
            std::string::npos);
}

TEST(InGameBodies, TheIdIsLeftOutWhenAbsent) {
  // The request body drops an absent id altogether, unlike the response records above, which write
  // null for a missing value.
  EXPECT_EQ(json::to_text(InGameBuyBody{"pass", std::nullopt}), R"({"kind":"pass"})");
  EXPECT_EQ(json::to_text(InGameBuyBody{"item", "i1"}), R"({"kind":"item","id":"i1"})");
  EXPECT_EQ(json::to_text(SetInGameMembershipBody{"t"}), R"({"tier_id":"t"})");
  EXPECT_EQ(json::to_text(InGamePackCartBody{"p"}), R"({"pack_id":"p"})");
}

TEST(DeviceRecords, NullableFieldsAndIntegerRules) {
  struct Case {
    std::string text, written;
  };
  // An absent list is written as null while an empty one stays [], so the two remain distinct. The
  // unknown key x is skipped, even with an array as its value.
  const Case devices[] = {
      {"{}", R"({"devices":null})"},
      {R"({"devices":[]})", R"({"devices":[]})"},
      {R"({"devices":[{"id":"1","device_id":"d","x":[1]}]})",
       R"({"devices":[{"id":"1","device_id":"d","device_name":null,"created_at":null}]})"},
  };
  for (const Case& c : devices) EXPECT_EQ(round_trip<DevicesResponse>(c.text), c.written) << c.text;
  // Only the second device lacks device_id, and that is enough to fail the list.
  EXPECT_NE(failure<DevicesResponse>(R"({"devices":[{"id":"1","device_id":"d"},{"id":"2"}]})").find("device_id"),
            std::string::npos);

  // ram_gb is given as null and the other hardware keys are absent; both come out as null. Scores
  // are signed, so -3 is kept.
  EXPECT_EQ(round_trip<DeviceHardwareResponse>(R"({"id":"1","device_id":"d","ram_gb":null,"cpu_score":-3})"),
            R"({"id":"1","device_id":"d","device_name":null,"cpu_model":null,"gpu_model":null,"ram_gb":null,)"
            R"("storage_type":null,"os_name":null,"is_laptop":null,"cpu_score":-3,"gpu_score":null,)"
            R"("hardware_updated_at":null})");
  // Only the refusal is checked here and on the next line, not the message: a fraction for ram_gb,
  // then a score one above the 32-bit signed maximum.
  EXPECT_NE(failure<DeviceHardwareResponse>(R"({"id":"1","device_id":"d","ram_gb":16.5})"), "accepted");
  EXPECT_NE(failure<DeviceHardwareResponse>(R"({"id":"1","device_id":"d","cpu_score":2147483648})"), "accepted");

  // The input order is mixed, and avg_fps is floating point, so 60 is written as 60.0 while
  // sample_count stays 4.
  EXPECT_EQ(round_trip<GamePerformanceResponse>(
                R"({"updated_at":"u","avg_fps":60,"sample_count":4,"game_id":"g","user_device_id":"ud"})"),
            R"({"user_device_id":"ud","game_id":"g","avg_fps":60.0,"sample_count":4,"updated_at":"u"})");
  EXPECT_NE(failure<GamePerformanceResponse>(R"({"updated_at":"u","avg_fps":60,"game_id":"g","user_device_id":"u"})")
                .find("missing field `sample_count`"),
            std::string::npos);
  // The body needs the gpu_model key to be present, whereas the hardware response above reads the
  // same absent key as null.
  EXPECT_NE(failure<UpsertDeviceHardwareBody>(R"({"device_id":"d","cpu_model":"c","ram_gb":8})")
                .find("missing field `gpu_model`"),
            std::string::npos);
}

TEST(HardwareRecords, WrittenWithEveryKey) {
  // The enum is written by its name, and the dot in the label goes out as it is, not as an escape
  // sequence.
  EXPECT_EQ(json::to_text(PrimaryStorageInfo{StorageKind::NVME, "NVMe · 1 GB free", 1, 0, "/"}),
            R"({"kind":"NVME","label":"NVMe · 1 GB free","free_space_gb":1,"total_space_gb":0,"mount_point":"/"})");
  EXPECT_EQ(json::to_text(ChassisHint{true, "wmi_chassis"}), R"({"is_laptop":true,"source":"wmi_chassis"})");
  EXPECT_EQ(json::to_text(OsDisplayInfo{"Windows 11", "Windows", "10.0.22631", std::nullopt}),
            R"({"label":"Windows 11","name":"Windows","version":"10.0.22631","edition":null})");
  EXPECT_EQ(json::to_text(CpuHardwareDetails{8, 4, 4200}),
            R"({"logical_cores":8,"physical_cores":4,"max_frequency_mhz":4200})");
  // The inner quotes belong to the expected text, because the label is written as a JSON string.
  for (auto [kind, text] : {std::pair{StorageKind::HDD, "\"HDD\""}, std::pair{StorageKind::SSD, "\"SSD\""},
                            std::pair{StorageKind::NVME, "\"NVME\""}})
    EXPECT_EQ(json::to_text(storage_kind_label(kind)), text);
}

// How the page's bindings see the fields: the key may be missing (optional)
// and the value may be null (nullable) independently.
TEST(RecordShapes, OptionalAndNullableAsTheBindingsNeedThem) {
  using namespace bindings;
  // Registering a record must also register the records nested in it: the cases look up
  // InGameSoftCurrency, InGameItem and DeviceInfo, which are not passed to shape_of here.
  TypeSet set;
  shape_of<InGameStoreCatalog>(set);
  shape_of<InGameSubscribeResponse>(set);
  shape_of<InGamePurchaseHistoryEntry>(set);
  shape_of<DevicesResponse>(set);
  shape_of<DeviceHardwareResponse>(set);
  shape_of<UpsertDeviceHardwareBody>(set);
  shape_of<PrimaryStorageInfo>(set);
  shape_of<OsDisplayInfo>(set);
  // The flags describe what the page sees, which can differ from what the reader accepts.
  // DeviceInfo's device_name may be absent when read, yet it is not optional here, since it is
  // written as null when there is no value.
  struct Case {
    TypeKey type;
    std::string_view field;
    bool optional, nullable;
  } cases[] = {
      {type_key<InGameSoftCurrency>(), "balance", true, false},
      {type_key<InGameSoftCurrency>(), "logo_url", true, true},
      {type_key<InGameItem>(), "owned", false, false},
      {type_key<InGameItem>(), "tagBg", true, true},
      {type_key<InGameFeaturedDeal>(), "endsIn", true, false},
      {type_key<InGameFeaturedDeal>(), "id", true, true},
      {type_key<InGameStoreCatalog>(), "enabled", true, false},
      {type_key<InGameStoreCatalog>(), "tiers", false, false},
      {type_key<InGameLayout>(), "itemstore_page_size", true, true},
      {type_key<InGameLayoutItem>(), "h", false, false},
      {type_key<InGameActiveSub>(), "status", true, false},
      {type_key<InGameSubscribeResponse>(), "catalog", true, true},
      {type_key<InGamePurchaseHistoryEntry>(), "created_at", false, false},
      {type_key<DeviceInfo>(), "device_name", false, true},
      {type_key<DevicesResponse>(), "devices", false, true},
      {type_key<DeviceHardwareResponse>(), "ram_gb", false, true},
      {type_key<UpsertDeviceHardwareBody>(), "is_laptop", false, true},
      {type_key<PrimaryStorageInfo>(), "kind", false, false},
      {type_key<OsDisplayInfo>(), "edition", false, true},
      {type_key<OsDisplayInfo>(), "label", false, false},
  };
  for (const Case& c : cases) {
    // Adds the field name to a failure message, since the checks below are shared by all the
    // cases.
    SCOPED_TRACE(c.field);
    const TypeDescription* d = set.find(c.type);
    ASSERT_NE(d, nullptr);
    const auto f =
        std::find_if(d->shape.fields.begin(), d->shape.fields.end(), [&](const auto& x) { return x.name == c.field; });
    // The field must be found before the iterator is used; a misspelt or renamed field stops the
    // test here.
    ASSERT_NE(f, d->shape.fields.end());
    EXPECT_EQ(f->optional, c.optional);
    ASSERT_NE(f->type_shape(), nullptr);
    // Nullability is not a flag on the field: it shows as a Nullable shape around the field's
    // type.
    EXPECT_EQ(f->type_shape()->kind == ShapeKind::Nullable, c.nullable);
  }
  const TypeDescription* sub = set.find(type_key<InGameActiveSub>());
  ASSERT_NE(sub, nullptr);
  // Takes the last field, so status has to stay the last one declared in InGameActiveSub. The
  // leading blank is part of the stored doc text.
  EXPECT_EQ(sub->shape.fields.back().doc, " `active` | `canceled` — canceled keeps access until `renews`.");
  const TypeDescription* kind = set.find(type_key<StorageKind>());
  ASSERT_NE(kind, nullptr);
  // The count is asserted first because the next check indexes the third variant, and NVME must
  // hold that place.
  ASSERT_EQ(kind->shape.variants.size(), 3u);
  EXPECT_EQ(kind->shape.variants[2].name, "NVME");
}

}  // namespace
}  // namespace pq::in_game
