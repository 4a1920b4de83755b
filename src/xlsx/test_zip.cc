#include "xlsx/test_zip.h"

#include <zip.h>

#include <stdexcept>

namespace kalvora::xlsx::fixtures {

std::string make_zip(const Entries& entries, bool deflate) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  if (buffer == nullptr) throw std::runtime_error("zip_source_buffer_create failed");
  zip_t* zip = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  if (zip == nullptr) {
    zip_source_free(buffer);
    throw std::runtime_error("zip_open_from_source failed");
  }
  zip_source_keep(buffer);
  // A failure (two entries of one name, say) lets nothing leak: the fuzzers
  // zip mutated entries many thousand times.
  auto give_up = [&](const std::string& what) {
    zip_discard(zip);
    zip_source_free(buffer);
    throw std::runtime_error(what);
  };
  for (const auto& [name, content] : entries) {
    zip_source_t* src = zip_source_buffer(zip, content.data(), content.size(), 0);
    zip_int64_t index = src == nullptr ? -1 : zip_file_add(zip, name.c_str(), src, ZIP_FL_ENC_UTF_8);
    if (index < 0) {
      if (src != nullptr) zip_source_free(src);
      give_up("zip_file_add failed for " + name);
    }
    if (!deflate) zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), ZIP_CM_STORE, 0);
  }
  if (zip_close(zip) != 0) give_up("zip_close failed");
  zip_stat_t st;
  zip_source_stat(buffer, &st);
  std::string out(st.size, '\0');
  zip_source_open(buffer);
  zip_source_read(buffer, out.data(), st.size);
  zip_source_close(buffer);
  zip_source_free(buffer);
  return out;
}

std::map<std::string, std::string> stored_forms(const std::string& archive) {
  std::map<std::string, std::string> out;
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_buffer_create(archive.data(), archive.size(), 0, &error);
  zip_t* zip = zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error);
  if (zip == nullptr) {
    zip_source_free(source);
    throw std::runtime_error("not a valid zip archive");
  }
  for (zip_int64_t i = 0; i < zip_get_num_entries(zip, 0); ++i) {
    zip_stat_t st;
    zip_stat_index(zip, static_cast<zip_uint64_t>(i), 0, &st);
    std::string data(st.comp_size, '\0');
    if (zip_file_t* f = zip_fopen_index(zip, static_cast<zip_uint64_t>(i), ZIP_FL_COMPRESSED)) {
      zip_fread(f, data.data(), data.size());
      zip_fclose(f);
    }
    out[st.name] = std::to_string(st.comp_method) + "/" + std::to_string(st.crc) + "/" + data;
  }
  zip_discard(zip);
  return out;
}

Entries workbook_parts(const std::string& sheet_data, const std::string& shared_strings) {
  Entries e;
  e.emplace_back("[Content_Types].xml",
                 R"(<?xml version="1.0" encoding="UTF-8"?><Types xmlns="http://schemas.openxmlformats.org/package/2006/content-types">)"
                 R"(<Default Extension="rels" ContentType="application/vnd.openxmlformats-package.relationships+xml"/>)"
                 R"(<Default Extension="xml" ContentType="application/xml"/>)"
                 R"(<Override PartName="/xl/workbook.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml"/>)"
                 R"(<Override PartName="/xl/worksheets/sheet1.xml" ContentType="application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml"/>)"
                 R"(</Types>)");
  e.emplace_back("_rels/.rels",
                 R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                 R"(<Relationship Id="rId1" Type=")" + kRel + R"(officeDocument" Target="xl/workbook.xml"/></Relationships>)");
  e.emplace_back("xl/workbook.xml", "<workbook " + kNs +
                                        R"(><sheets><sheet name="Sheet1" sheetId="1" r:id="rId1"/></sheets></workbook>)");
  std::string wb_rels = R"(<Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships">)"
                        R"(<Relationship Id="rId1" Type=")" + kRel + R"(worksheet" Target="worksheets/sheet1.xml"/>)";
  if (!shared_strings.empty()) {
    wb_rels += R"(<Relationship Id="rId2" Type=")" + kRel + R"(sharedStrings" Target="sharedStrings.xml"/>)";
  }
  wb_rels += "</Relationships>";
  e.emplace_back("xl/_rels/workbook.xml.rels", wb_rels);
  e.emplace_back("xl/worksheets/sheet1.xml", "<worksheet " + kNs + "><sheetData>" + sheet_data +
                                                 "</sheetData></worksheet>");
  if (!shared_strings.empty()) {
    e.emplace_back("xl/sharedStrings.xml", "<sst " + kNs + ">" + shared_strings + "</sst>");
  }
  return e;
}

void set_part(Entries& entries, const std::string& name, const std::string& content) {
  for (auto& [n, c] : entries) {
    if (n == name) {
      c = content;
      return;
    }
  }
  entries.emplace_back(name, content);
}

}  // namespace kalvora::xlsx::fixtures
