// The kept records' file: what it keeps of a record, how it reads back, and
// that a file that does not read is refused whole and left as it is.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <array>
#include <filesystem>
#include <fstream>
#include <set>

#include "json_reader/reader.h"
#include "sarn/actions/kept_records.h"
#include "test_dir.h"

namespace sarn {
namespace {

using vorn_test::TempDir;

Video full_video() {
    Video v;
    v.id = "v1";
    v.title = "T \"quoted\"\n\u00e9";
    v.dearrow_title = "Crowd";
    v.channel_id = "UCa";
    v.channel_name = "Chan";
    v.channel_seed = "UCa";
    v.channel_avatar_url = "https://a/1.jpg";
    v.views = 12'345;
    v.published = "3 days ago";
    v.duration = 61;
    v.likes = 7;
    v.seed = "v1";
    v.thumbnail_url = "https://t/1.jpg";
    v.live = true;
    // Not kept: what only the watch page's later requests bring.
    v.description = "long";
    v.category = "Music";
    v.comments = {Comment{"a", "A", "text", 1, "now", false, false, 0}};
    v.sponsor = {Segment{SponsorCategory::Intro, 1, 2, 3}};
    v.dearrow_thumb = true;
    return v;
}

Channel full_channel() {
    Channel c;
    c.id = "UCa";
    c.name = "Chan";
    c.handle = "@chan";
    c.subscribers = 900;
    c.verified = true;
    c.seed = "UCa";
    c.avatar_url = "https://a/1.jpg";
    c.description = "not kept";
    c.banner_url = "https://b/1.jpg";
    return c;
}

TEST(KeptData, RecordsKeepWhatTheListsShowAndReadBackTheSame) {
    const Video video = kept_fields(full_video());
    EXPECT_TRUE(video.comments.empty() && video.sponsor.empty() && video.description.empty() &&
                video.category.empty() && !video.dearrow_thumb);
    EXPECT_EQ(video.title, full_video().title);
    EXPECT_EQ(video.dearrow_title, full_video().dearrow_title);
    EXPECT_EQ(video.thumbnail_url, full_video().thumbnail_url);
    const Channel channel = kept_fields(full_channel());
    EXPECT_TRUE(channel.description.empty() && channel.banner_url.empty());
    EXPECT_EQ(channel.handle, "@chan");

    Video plain = video;
    plain.id = "v2";
    plain.dearrow_title.reset();
    const KeptRecords records{{video, plain}, {channel}};
    const auto decoded = decode_kept_records(encode_kept_records(records));
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    EXPECT_EQ(*decoded, records);
    EXPECT_EQ(decode_kept_records(encode_kept_records(KeptRecords{})), KeptRecords{});
}

TEST(KeptData, LaterRecordsOfAnIdAndUnknownMembersAreDropped) {
    const std::string text = R"({"version":1,"extra":{"a":[1,2]},"videos":[
        {"id":"v","title":"first","dearrow_title":null,"channel_id":"","channel_name":"","channel_seed":"",
         "channel_avatar_url":"","views":0,"published":"","duration":0,"likes":0,"seed":"","thumbnail_url":"",
         "live":false,"later":"x"},
        {"id":"v","title":"second","dearrow_title":null,"channel_id":"","channel_name":"","channel_seed":"",
         "channel_avatar_url":"","views":0,"published":"","duration":0,"likes":0,"seed":"","thumbnail_url":"",
         "live":false}],"channels":[]})";
    const auto decoded = decode_kept_records(text);
    ASSERT_TRUE(decoded.has_value()) << decoded.error();
    ASSERT_EQ(decoded->videos.size(), 1u);
    EXPECT_EQ(decoded->videos[0].title, "first");
}

TEST(KeptData, AFileThatDoesNotReadIsRefusedWholeAndLeftAsItIs) {
    const std::string good = encode_kept_records(KeptRecords{{kept_fields(full_video())}, {}});
    std::string wrong_type = good;
    wrong_type.replace(wrong_type.find("\"views\":12345"), 13, "\"views\":\"many\"");
    std::string missing_field = good;
    missing_field.replace(missing_field.find(",\"live\":true"), 12, "");
    std::string no_id = good;
    no_id.replace(no_id.find("\"id\":\"v1\""), 9, "\"id\":\"\"");
    const struct {
        const char* name;
        std::string bytes;
    } cases[] = {
        {"empty", ""},
        {"not JSON", "\x89PNG\r\n"},
        {"cut short", good.substr(0, good.size() / 2)},
        {"another version", R"({"version":2,"videos":[],"channels":[]})"},
        {"a field of another type", wrong_type},
        {"a missing field", missing_field},
        {"a record without an id", no_id},
        {"trailing bytes", good + "]"},
        {"a list where an object goes", "[]"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        const auto path = KeptRecordsStore::records_path(dir.path());
        vorn_test::write_file_creating_parent(path, c.bytes);
        const KeptRecordsStore store = KeptRecordsStore::open_in(dir.path());
        EXPECT_TRUE(store.read_error().has_value());
        EXPECT_EQ(store.records(), KeptRecords{});
        EXPECT_EQ(vorn_test::read_file(path), c.bytes);
    }

    // Not a regular file, and one beyond the size limit.
    TempDir dir;
    const auto path = KeptRecordsStore::records_path(dir.path());
    std::filesystem::create_directories(path);
    EXPECT_TRUE(KeptRecordsStore::open_in(dir.path()).read_error().has_value());
    std::filesystem::remove(path);
    vorn_test::write_file_creating_parent(path, std::string(kKeptRecordsFileLimit + 1, ' '));
    EXPECT_TRUE(KeptRecordsStore::open_in(dir.path()).read_error().has_value());
    EXPECT_EQ(std::filesystem::file_size(path), kKeptRecordsFileLimit + 1);
}

TEST(KeptData, SavesReplaceTheFileWholeOnTheWriterThread) {
    TempDir dir;
    {
        KeptRecordsStore store = KeptRecordsStore::open_in(dir.path());
        EXPECT_FALSE(store.read_error().has_value());  // no file yet is no error
        store.use_writer_thread();
        store.save(KeptRecords{{kept_fields(full_video())}, {kept_fields(full_channel())}});
        store.save(KeptRecords{{}, {kept_fields(full_channel())}});
        store.finish_writes();
        EXPECT_FALSE(store.take_write_failure().has_value());
    }
    const auto path = KeptRecordsStore::records_path(dir.path());
    struct stat info {};
    ASSERT_EQ(::stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    const KeptRecordsStore again = KeptRecordsStore::open_in(dir.path());
    EXPECT_FALSE(again.read_error().has_value());
    EXPECT_EQ(again.records(), (KeptRecords{{}, {kept_fields(full_channel())}}));

    // A failed write is answered once and marks the records unsaved.
    TempDir blocked;
    std::filesystem::create_directories(blocked.path() / "vorn" / "sarn");
    ::chmod((blocked.path() / "vorn" / "sarn").c_str(), 0500);
    KeptRecordsStore store = KeptRecordsStore::open_in(blocked.path());
    store.use_writer_thread();
    store.save(KeptRecords{{kept_fields(full_video())}, {}});
    store.finish_writes();
    if (::geteuid() != 0) {
        EXPECT_TRUE(store.take_write_failure().has_value());
        EXPECT_TRUE(store.unsaved());
        EXPECT_FALSE(store.take_write_failure().has_value());
    }
}

// A video's length and like count as a build before "known_zeros" reads
// them: every field of its record required, the two counts as unsigned
// numbers, other members skipped. Answers the pairs read, or the error.
std::expected<std::vector<std::pair<std::uint64_t, std::uint64_t>>, std::string> read_as_before(
    std::string_view text) {
    using json_reader::Reader;
    using json_reader::Result;
    static constexpr std::array<std::string_view, 3> kFile = {"version", "videos", "channels"};
    static constexpr std::array<std::string_view, 15> kVideo = {
        "id",    "title",     "dearrow_title", "channel_id", "channel_name", "channel_seed",  "channel_avatar_url",
        "views", "published", "duration",      "likes",      "seed",         "thumbnail_url", "live",
        "kept_at"};
    std::vector<std::pair<std::uint64_t, std::uint64_t>> counts;
    auto read_video = [&](Reader& r) -> Result<void> {
        std::pair<std::uint64_t, std::uint64_t> pair;
        auto done = r.read_struct({"struct KeptVideo", kVideo, 14}, [&](std::size_t i, Reader& f) -> Result<void> {
            if (i != 9 && i != 10) return f.skip_value();
            auto n = f.read_u64();
            if (!n) return std::unexpected(n.error());
            (i == 9 ? pair.first : pair.second) = *n;
            return {};
        });
        if (done) counts.push_back(pair);
        return done;
    };
    auto decoded = Reader::decode(text, [&](Reader& reader) -> Result<void> {
        return reader.read_struct({"struct KeptRecords", kFile}, [&](std::size_t i, Reader& r) -> Result<void> {
            if (i != 1) return r.skip_value();
            if (r.peek_after_whitespace() != std::optional<unsigned char>('[')) {
                return std::unexpected(r.fix(r.peek_invalid_type("a sequence")));
            }
            if (auto depth = r.enter_nesting(); !depth) return depth;
            r.eat();
            bool first = true;
            for (;;) {
                auto more = r.has_next_element(first);
                if (!more) return std::unexpected(more.error());
                if (!*more) break;
                if (auto read = read_video(r); !read) return read;
            }
            r.leave_nesting();
            return r.end_seq();
        });
    });
    if (!decoded) return std::unexpected(decoded.error().text());
    return counts;
}

// An unknown length or like count reads back unknown, also after a build
// that knew no unknown wrote the file; a true 0 reads back 0; and the file
// stays one the earlier build reads.
TEST(SaidWhereActed, KeptRecordsTellAnUnknownCountFromAZero) {
    using Length = std::optional<std::uint32_t>;
    using Likes = std::optional<std::uint64_t>;
    const struct {
        const char* name;
        Length duration;
        Likes likes;
        std::pair<std::uint64_t, std::uint64_t> before;  // what the earlier build reads
    } rows[] = {
        {"both unknown", std::nullopt, std::nullopt, {0, 0}},
        {"both 0", 0, 0, {0, 0}},
        {"a length of 0, likes unknown", 0, std::nullopt, {0, 0}},
        {"a length, likes 0", 61, 0, {61, 0}},
        {"both known", 61, 7, {61, 7}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Video video = kept_fields(full_video());
        video.duration = row.duration;
        video.likes = row.likes;
        const std::string file = encode_kept_records(KeptRecords{{video}, {}}, KeptTimes{{{"v1", 5}}, {}});
        KeptTimes times;
        const auto decoded = decode_kept_records(file, &times);
        ASSERT_TRUE(decoded.has_value()) << decoded.error();
        ASSERT_EQ(decoded->videos.size(), 1u);
        EXPECT_EQ(decoded->videos[0].duration, row.duration);
        EXPECT_EQ(decoded->videos[0].likes, row.likes);
        EXPECT_EQ(times.videos.at("v1"), 5u);

        const auto before = read_as_before(file);
        ASSERT_TRUE(before.has_value()) << before.error() << "\n" << file;
        EXPECT_EQ(*before, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{row.before}));
    }

    // What the earlier build wrote: a 0 for every count it did not know.
    const std::string earlier = R"({"version":1,"videos":[
        {"id":"v","title":"t","dearrow_title":null,"channel_id":"","channel_name":"","channel_seed":"",
         "channel_avatar_url":"","views":0,"published":"","duration":0,"likes":0,"seed":"","thumbnail_url":"",
         "live":false,"kept_at":9},
        {"id":"w","title":"t","dearrow_title":null,"channel_id":"","channel_name":"","channel_seed":"",
         "channel_avatar_url":"","views":0,"published":"","duration":30,"likes":2,"seed":"","thumbnail_url":"",
         "live":false}],"channels":[]})";
    const auto read = decode_kept_records(earlier);
    ASSERT_TRUE(read.has_value()) << read.error();
    ASSERT_EQ(read->videos.size(), 2u);
    EXPECT_EQ(read->videos[0].duration, std::nullopt);
    EXPECT_EQ(read->videos[0].likes, std::nullopt);
    EXPECT_EQ(read->videos[1].duration, 30u);
    EXPECT_EQ(read->videos[1].likes, 2u);

    // A name a later build may add to "known_zeros" is skipped; one of
    // another type refuses the file as any field of another type does.
    std::string later = encode_kept_records(KeptRecords{{kept_fields(full_video())}, {}});
    later.insert(later.find(",\"live\""), ",\"known_zeros\":[\"likes\",\"comments\"]");
    const auto with_later_name = decode_kept_records(later);
    ASSERT_TRUE(with_later_name.has_value()) << with_later_name.error();
    EXPECT_EQ(with_later_name->videos[0].likes, 7u);
    std::string wrong = encode_kept_records(KeptRecords{{kept_fields(full_video())}, {}});
    wrong.insert(wrong.find(",\"live\""), ",\"known_zeros\":\"likes\"");
    EXPECT_FALSE(decode_kept_records(wrong).has_value());
}

}  // namespace
}  // namespace sarn

namespace sarn {
namespace {

// A write whose lock's name is taken by a folder fails, for root too; the
// records stay in memory and the failure is said until a write lands them.
// The same whether the writes run on the writer thread or on this one.
TEST(SaidWhereActed, AFailedRecordsWriteIsSaidUntilARetryLandsAndTriedOnceMoreBeforeTheEnd) {
    for (const bool writer_thread : {true, false}) {
        SCOPED_TRACE(writer_thread ? "on the writer thread" : "on this thread");
        TempDir dir;
        const auto path = KeptRecordsStore::records_path(dir.path());
        const std::filesystem::path lock = path.string() + ".lock";
        std::filesystem::create_directories(lock);
        KeptRecordsStore store = KeptRecordsStore::open_in(dir.path());
        int told = 0;
        store.set_listener([&told] { ++told; });
        if (writer_thread) store.use_writer_thread();
        const KeptRecords records{{kept_fields(full_video())}, {kept_fields(full_channel())}};
        store.save(records);
        store.finish_writes();
        ASSERT_TRUE(store.take_write_failure().has_value());
        ASSERT_TRUE(store.write_failure().has_value());
        EXPECT_NE(store.write_failure()->find("Is a directory"), std::string::npos) << *store.write_failure();
        EXPECT_EQ(store.records(), records);
        EXPECT_EQ(told, writer_thread ? 1 : 0) << "the writer thread's failure wakes its owner";

        // A retry that fails again, and the one more try before the end.
        store.retry();
        store.finish_writes();
        (void)store.take_write_failure();
        EXPECT_TRUE(store.write_failure().has_value());
        const auto lost = store.land_writes();
        ASSERT_TRUE(lost.has_value());
        EXPECT_EQ(*lost, *store.write_failure());
        EXPECT_FALSE(std::filesystem::exists(path));

        // Writable again: a retry without a change lands what was saved.
        std::filesystem::remove(lock);
        store.retry();
        store.finish_writes();
        (void)store.take_write_failure();
        EXPECT_FALSE(store.write_failure().has_value());
        EXPECT_EQ(KeptRecordsStore::open_in(dir.path()).records(), records);
        EXPECT_EQ(told, writer_thread ? 3 : 0) << "and so does the write that lands after failures";
        EXPECT_FALSE(store.land_writes().has_value());

        // A failure that a later write made good is not said.
        std::filesystem::remove(lock);  // the file the last write left
        std::filesystem::create_directories(lock);
        store.save(KeptRecords{{}, {kept_fields(full_channel())}});
        store.finish_writes();
        std::filesystem::remove(lock);
        store.save(records);
        store.finish_writes();
        EXPECT_TRUE(store.take_write_failure().has_value()) << "the failure is still answered once";
        EXPECT_FALSE(store.write_failure().has_value());
    }
}

}  // namespace
}  // namespace sarn
