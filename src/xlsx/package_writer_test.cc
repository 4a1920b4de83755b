#include "xlsx/package_writer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <zip.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "xlsx/error.h"
#include "xlsx/package.h"
#include "xlsx/test_zip.h"
#include "xlsx/workbook_editor.h"

namespace kalvora::xlsx {
namespace {

namespace fs = std::filesystem;
using fixtures::Entries;
using fixtures::make_zip;

// One entry as stored: what a byte-for-byte copy must keep.
struct RawEntry {
  std::string name;
  std::uint16_t method = 0;
  std::uint32_t crc = 0;
  std::uint64_t size = 0;
  std::string compressed;
  bool operator==(const RawEntry&) const = default;
};

std::vector<RawEntry> raw_entries(const std::string& archive) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    zip_source_free(source);
    ADD_FAILURE() << "not a valid zip archive";
    return {};
  }
  std::vector<RawEntry> out;
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    RawEntry e{st.name, st.comp_method, st.crc, st.size, std::string(st.comp_size, '\0')};
    zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED);
    if (f != nullptr) {
      zip_fread(f, e.compressed.data(), e.compressed.size());
      zip_fclose(f);
    }
    out.push_back(std::move(e));
  }
  zip_discard(zip);
  return out;
}

std::vector<std::string> names_of(const Package& package) {
  std::vector<std::string> names;
  for (const auto& e : package.entries()) names.push_back(e.name);
  return names;
}

const Entries kParts = {
    {"[Content_Types].xml",
     "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\"/>"},
    {"a.xml", std::string(5000, 'a')},
    {"dir/", ""},
    {"b.xml", "<b>bee</b>"},
    {"c.bin", std::string("\0\1\2\3", 4)},
};

TEST(WritePackage, CopiesUntouchedEntriesAsStoredAndRewritesTheOthers) {
  for (bool deflate : {true, false}) {
    SCOPED_TRACE(deflate ? "deflated source" : "stored source");
    const std::string archive = make_zip(kParts, deflate);
    Package original = Package::read(archive, "in.xlsx");
    PackageChanges changes;
    changes.replaced["/B.XML"] = "<b>new</b>";  // part names match regardless of case
    changes.replaced["/xl/new.xml"] = "<new/>";
    changes.removed.insert("/c.bin");
    std::string out = write_package(original, std::move(changes));

    Package written = Package::read(out, "out.xlsx");
    EXPECT_THAT(names_of(written), ::testing::ElementsAre("[Content_Types].xml", "a.xml", "dir/",
                                                          "b.xml", "xl/new.xml"));
    EXPECT_EQ(written.part("/a.xml"), std::string(5000, 'a'));
    EXPECT_EQ(written.part("/b.xml"), "<b>new</b>");
    EXPECT_EQ(written.part("/xl/new.xml"), "<new/>");

    auto before = raw_entries(archive);
    auto after = raw_entries(out);
    ASSERT_EQ(after.size(), 5u);
    EXPECT_EQ(after[0], before[0]);
    EXPECT_EQ(after[1], before[1]);
    EXPECT_EQ(after[2], before[2]);
    EXPECT_EQ(after[3].method, ZIP_CM_DEFLATE);
  }
}

std::uint32_t crc32_of(std::string_view data) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (unsigned char b : data) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put(std::string& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
}

// A stored archive whose sizes and CRCs follow each entry's data in a data
// descriptor, as streaming writers make them.
std::string zip_with_data_descriptors(const Entries& entries) {
  std::string out, directory;
  for (const auto& [name, data] : entries) {
    std::uint32_t offset = static_cast<std::uint32_t>(out.size());
    std::uint32_t crc = crc32_of(data);
    put(out, 0x04034b50, 4);
    put(out, 20, 2);
    put(out, 8, 2);  // sizes in a data descriptor
    put(out, 0, 2);
    put(out, 0, 4);  // time, date
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, 0, 4);
    put(out, static_cast<std::uint32_t>(name.size()), 2);
    put(out, 0, 2);
    out += name;
    out += data;
    put(out, 0x08074b50, 4);
    put(out, crc, 4);
    put(out, static_cast<std::uint32_t>(data.size()), 4);
    put(out, static_cast<std::uint32_t>(data.size()), 4);
    put(directory, 0x02014b50, 4);
    put(directory, 20, 2);
    put(directory, 20, 2);
    put(directory, 8, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, crc, 4);
    put(directory, static_cast<std::uint32_t>(data.size()), 4);
    put(directory, static_cast<std::uint32_t>(data.size()), 4);
    put(directory, static_cast<std::uint32_t>(name.size()), 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 2);
    put(directory, 0, 4);
    put(directory, offset, 4);
    directory += name;
  }
  std::uint32_t directory_offset = static_cast<std::uint32_t>(out.size());
  out += directory;
  put(out, 0x06054b50, 4);
  put(out, 0, 4);
  put(out, static_cast<std::uint32_t>(entries.size()), 2);
  put(out, static_cast<std::uint32_t>(entries.size()), 2);
  put(out, static_cast<std::uint32_t>(directory.size()), 4);
  put(out, directory_offset, 4);
  put(out, 0, 2);
  return out;
}

TEST(WritePackage, CopiesEntriesThatHadDataDescriptors) {
  const std::string archive = zip_with_data_descriptors(kParts);
  Package original = Package::read(archive, "in.xlsx");
  PackageChanges changes;
  changes.replaced["/b.xml"] = "<b>new</b>";
  std::string out = write_package(original, std::move(changes));
  Package written = Package::read(out, "out.xlsx");
  EXPECT_EQ(names_of(written), names_of(original));
  EXPECT_EQ(written.part("/a.xml"), std::string(5000, 'a'));
  EXPECT_EQ(written.part("/c.bin"), std::string("\0\1\2\3", 4));
  EXPECT_EQ(written.part("/b.xml"), "<b>new</b>");
  auto before = raw_entries(archive);
  auto after = raw_entries(out);
  ASSERT_EQ(after.size(), before.size());
  EXPECT_EQ(after[1], before[1]);
  EXPECT_EQ(after[4], before[4]);
}

TEST(WritePackage, WithoutChangesEveryCorpusArchiveKeepsEachEntryAsStored) {
  const fs::path corpus = KALVORA_XLSX_CORPUS_DIR;
  if (!fs::is_directory(corpus)) GTEST_SKIP() << "no corpus at " << corpus;
  int checked = 0;
  for (const auto& file : fs::directory_iterator(corpus)) {
    if (file.path().extension() != ".xlsx") continue;
    std::ifstream in(file.path(), std::ios::binary);
    std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::optional<Package> original;
    try {
      original.emplace(Package::read(archive, file.path().string()));
    } catch (const XlsxError&) {
      continue;  // hostile files are the reader's concern
    }
    SCOPED_TRACE(file.path().filename().string());
    std::string out = write_package(*original, PackageChanges{});
    EXPECT_EQ(raw_entries(out), raw_entries(archive));
    Package again = Package::read(out, "out.xlsx");
    EXPECT_EQ(names_of(again), names_of(*original));
    ++checked;
  }
  EXPECT_GT(checked, 10);
}

TEST(WritePackage, RefusesAnArchiveThatWouldNeedZip64) {
  Package original = Package::read(make_zip(kParts), "in.xlsx");
  PackageChanges changes;
  for (int i = 0; i < 0x10000; ++i) changes.replaced["/p" + std::to_string(i)] = "";
  EXPECT_THROW(write_package(original, std::move(changes)), EditError);
}

}  // namespace
}  // namespace kalvora::xlsx
