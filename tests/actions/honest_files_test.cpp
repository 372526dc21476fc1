// The program's files that do not read are kept, never overwritten, and the
// kept records of two instances on one folder merge: the merge rules, the
// store's writes over an unreadable file and beside another store, and the
// owner identity file.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <optional>
#include <set>

#include "sarn/actions/kept_records.h"
#include "sarn/actions/owner_identity.h"
#include "test_dir.h"

namespace sarn {
namespace {

using vorn_test::read_file;
using vorn_test::TempDir;
using vorn_test::write_file;
using vorn_test::write_file_creating_parent;

Video video(std::string id, std::string title, std::optional<std::uint64_t> likes = std::nullopt,
            std::string published = {}) {
    Video v;
    v.id = std::move(id);
    v.title = std::move(title);
    v.channel_id = "UCa";
    v.channel_name = "Channel A";
    v.likes = likes;
    v.published = std::move(published);
    return v;
}

Channel channel(std::string id, std::string name, std::uint64_t subscribers = 0) {
    Channel c;
    c.id = std::move(id);
    c.name = std::move(name);
    c.handle = "@" + c.id;
    c.subscribers = subscribers;
    return c;
}

std::map<std::string, Video> by_id(const KeptRecords& records) {
    std::map<std::string, Video> out;
    for (const Video& v : records.videos) out.emplace(v.id, v);
    return out;
}

std::set<std::string> ids(const KeptRecords& records) {
    std::set<std::string> out;
    for (const Video& v : records.videos) out.insert(v.id);
    for (const Channel& c : records.channels) out.insert(c.id);
    return out;
}

// The files beside the records file that an unreadable one was moved to.
std::vector<std::filesystem::path> set_aside_beside(const std::filesystem::path& path) {
    std::vector<std::filesystem::path> out;
    for (const auto& entry : std::filesystem::directory_iterator(path.parent_path())) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(path.stem().string() + ".unreadable-")) out.push_back(entry.path());
    }
    std::sort(out.begin(), out.end());
    return out;
}

TEST(HonestWindow, KeptRecordsMergeTheNewestPerIdAndDropOnlyWhatThisWriterLetGo) {
    const KeptFile disk{
        KeptRecords{{video("same", "disk title", 50, "2 days ago"), video("newer on disk", "disk", 9),
                     video("theirs", "only theirs"), video("let go", "old copy"), video("kept again", "re-kept"),
                     video("timeless", "no time")},
                    {channel("UCa", "Disk name", 900)}},
        KeptTimes{{{"same", 100}, {"newer on disk", 500}, {"theirs", 100}, {"let go", 100}, {"kept again", 900}},
                  {{"UCa", 100}}}};
    const KeptFile ours{KeptRecords{{video("same", "our title"), video("newer on disk", "ours", 3),
                                     video("ours", "only ours")},
                                    {channel("UCa", "Our name")}},
                        KeptTimes{{{"same", 200}, {"newer on disk", 300}, {"ours", 300}}, {{"UCa", 200}}}};
    const KeptTimes dropped{{{"let go", 400}, {"kept again", 400}, {"timeless", 400}}, {}};

    const KeptFile merged = merge_kept_records(ours, disk, dropped);
    // Ours first in our order, then what only the disk holds, in its order.
    std::vector<std::string> order;
    for (const Video& v : merged.records.videos) order.push_back(v.id);
    EXPECT_EQ(order, (std::vector<std::string>{"same", "newer on disk", "ours", "theirs", "kept again"}));

    const auto got = by_id(merged.records);
    const struct {
        const char* id;
        const char* title;
        std::optional<std::uint64_t> likes;
        const char* published;
        std::uint64_t kept_at;
    } rows[] = {
        {"same", "our title", 50, "2 days ago", 200},  // ours is newer; what it lacks comes from disk
        {"newer on disk", "disk", 9, "", 500},         // the disk's is newer
        {"ours", "only ours", std::nullopt, "", 300},
        {"theirs", "only theirs", std::nullopt, "", 100},  // another writer's record is kept
        {"kept again", "re-kept", std::nullopt, "", 900},  // changed on disk after we let it go
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.id);
        ASSERT_TRUE(got.contains(row.id));
        EXPECT_EQ(got.at(row.id).title, row.title);
        EXPECT_EQ(got.at(row.id).likes, row.likes);
        EXPECT_EQ(got.at(row.id).published, row.published);
        EXPECT_EQ(merged.times.videos.at(row.id), row.kept_at);
    }
    ASSERT_EQ(merged.records.channels.size(), 1u);
    EXPECT_EQ(merged.records.channels[0].name, "Our name");
    EXPECT_EQ(merged.records.channels[0].subscribers, 900u);
}

TEST(HonestWindow, TwoStoresOnOneFolderKeepEachOthersRecords) {
    TempDir dir;
    KeptRecordsStore a = KeptRecordsStore::open_in(dir.path());
    KeptRecordsStore b = KeptRecordsStore::open_in(dir.path());
    a.use_writer_thread();
    b.use_writer_thread();
    a.save(KeptRecords{{video("a1", "A's", 7, "1 day ago")}, {channel("UCa", "A", 10)}}, 1000);
    b.save(KeptRecords{{video("b1", "B's")}, {}}, 1001);
    a.finish_writes();
    b.finish_writes();
    // A later record of A's, and one B knows less of than A does.
    a.save(KeptRecords{{video("a1", "A's", 7, "1 day ago"), video("a2", "A's second")}, {channel("UCa", "A", 10)}},
           1002);
    b.save(KeptRecords{{video("b1", "B's"), video("a1", "A's")}, {}}, 1003);
    a.finish_writes();
    b.finish_writes();
    EXPECT_FALSE(a.take_write_failure().has_value());
    EXPECT_FALSE(b.take_write_failure().has_value());

    const KeptRecordsStore read = KeptRecordsStore::open_in(dir.path());
    ASSERT_FALSE(read.read_error().has_value()) << *read.read_error();
    EXPECT_EQ(ids(read.records()), (std::set<std::string>{"a1", "a2", "b1", "UCa"}));
    EXPECT_EQ(by_id(read.records()).at("a1").likes, 7u);
    EXPECT_EQ(by_id(read.records()).at("a1").published, "1 day ago");

    // What one lets go of leaves the file; the other's records stay.
    b.save(KeptRecords{{video("a1", "A's")}, {}}, 1004);
    b.finish_writes();
    EXPECT_EQ(ids(KeptRecordsStore::open_in(dir.path()).records()), (std::set<std::string>{"a1", "a2", "UCa"}));

    // A file of an earlier version of the program, without times, reads.
    TempDir old;
    std::string text = encode_kept_records(KeptRecords{{video("o", "old")}, {channel("UCo", "Old")}});
    ASSERT_EQ(text.find("kept_at"), std::string::npos);
    write_file_creating_parent(KeptRecordsStore::records_path(old.path()), text);
    const KeptRecordsStore earlier = KeptRecordsStore::open_in(old.path());
    EXPECT_FALSE(earlier.read_error().has_value());
    EXPECT_EQ(ids(earlier.records()), (std::set<std::string>{"o", "UCo"}));
    EXPECT_TRUE(earlier.times().videos.empty());
    // Records as sequences, with and without their time.
    KeptTimes times;
    const auto sequences = decode_kept_records(
        R"({"version":1,"videos":[["s","S",null,"","","","",0,"",0,0,"","",false],)"
        R"(["t","T",null,"","","","",0,"",0,0,"","",false,77]],"channels":[]})",
        &times);
    ASSERT_TRUE(sequences.has_value()) << sequences.error();
    EXPECT_EQ(ids(*sequences), (std::set<std::string>{"s", "t"}));
    EXPECT_EQ(times.videos, (std::map<std::string, std::uint64_t, std::less<>>{{"t", 77}}));
}

TEST(HonestWindow, AnUnreadableRecordsFileIsMovedAsideBeforeTheFirstWriteAndNeverOverwritten) {
    const struct {
        const char* name;
        std::string bytes;
    } rows[] = {
        {"cut short", "{\"version\":1,\"videos\":["},
        {"another version", R"({"version":2,"videos":[],"channels":[]})"},
        {"not text", std::string("\x89PNG\r\n\x1a\n\0\0", 10)},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        TempDir dir;
        const auto path = KeptRecordsStore::records_path(dir.path());
        write_file_creating_parent(path, row.bytes);
        KeptRecordsStore store = KeptRecordsStore::open_in(dir.path());
        ASSERT_TRUE(store.read_error().has_value());
        store.use_writer_thread();
        // Until a write, the file is where it was.
        EXPECT_EQ(read_file(path), row.bytes);
        EXPECT_FALSE(store.take_set_aside().has_value());

        store.save(KeptRecords{{video("v1", "New")}, {}}, 5);
        store.finish_writes();
        EXPECT_FALSE(store.take_write_failure().has_value());
        const auto moved = store.take_set_aside();
        ASSERT_TRUE(moved.has_value());
        EXPECT_EQ(set_aside_beside(path), std::vector<std::filesystem::path>{*moved});
        EXPECT_EQ(read_file(*moved), row.bytes);
        EXPECT_TRUE(moved->filename().string().ends_with(".json"));
        EXPECT_EQ(ids(KeptRecordsStore::open_in(dir.path()).records()), std::set<std::string>{"v1"});
        EXPECT_FALSE(store.take_set_aside().has_value());  // said once

        // Spoilt again later (by hand, or another program): moved beside the first.
        write_file(path, "spoilt");
        store.save(KeptRecords{{video("v1", "New"), video("v2", "Two")}, {}}, 6);
        store.finish_writes();
        const auto again = store.take_set_aside();
        ASSERT_TRUE(again.has_value());
        EXPECT_EQ(set_aside_beside(path).size(), 2u);
        EXPECT_EQ(read_file(*moved), row.bytes);
        EXPECT_EQ(read_file(*again), "spoilt");
    }
}

TEST(HonestWindow, AMalformedOwnerIdentityFileIsKeptBesideTheNewOne) {
    TempDir dir;
    OwnerIdentitySources sources;
    sources.runtime_identity =
        []() -> std::expected<runtime_identity::unix::LocalIdentity, runtime_identity::unix::IdentityError> {
        return std::unexpected(runtime_identity::unix::IdentityError{"none"});
    };
    sources.local_data_dir = dir.path();
    sources.env = [](const char*) -> std::optional<std::string> { return std::nullopt; };
    const auto file = dir.path() / "vorn" / "sarn" / "history-owner";

    const OwnerIdentity fresh = history_owner_from(sources);
    EXPECT_FALSE(fresh.set_aside.has_value());  // none was there
    EXPECT_EQ(history_owner_from(sources).id, fresh.id);
    EXPECT_FALSE(history_owner_from(sources).set_aside.has_value());

    write_file(file, "user:");  // too short to be an identity
    const OwnerIdentity renewed = history_owner_from(sources);
    ASSERT_TRUE(renewed.set_aside.has_value());
    EXPECT_EQ(renewed.set_aside->parent_path(), file.parent_path());
    EXPECT_TRUE(renewed.set_aside->filename().string().starts_with("history-owner.unreadable-"));
    EXPECT_EQ(read_file(*renewed.set_aside), "user:");
    EXPECT_EQ(read_file(file), renewed.id);
    EXPECT_NE(renewed.id, fresh.id);
    EXPECT_FALSE(renewed.left_unread.has_value());

    // One that cannot be read at all (here a folder, which a root user cannot
    // read as a file either) is left as it is and said, never replaced.
    std::filesystem::remove(file);
    std::filesystem::create_directories(file / "inside");
    const OwnerIdentity apart = history_owner_from(sources);
    EXPECT_EQ(apart.left_unread, file);
    EXPECT_FALSE(apart.set_aside.has_value());
    EXPECT_TRUE(std::filesystem::is_directory(file / "inside"));
    EXPECT_TRUE(apart.id.starts_with("user:"));
}

}  // namespace
}  // namespace sarn
