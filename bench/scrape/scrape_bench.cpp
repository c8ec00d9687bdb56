// Parser speed against the floor of one memmem pass over the same bytes.
//
// The pages are built here in the shape of the directory's own: a result
// page of 40 company blocks among the usual scripts, styles and navigation,
// and one contact page of each layout.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <vector>

#include "core/gbk.h"
#include "scrape/parsers.h"

using namespace nalvex;
using namespace nalvex::gbk_literals;

namespace {

std::string Repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out.append(piece);
  return out;
}

// Markup that carries no marker: menus, scripts, styles, hidden inputs.
std::string Chrome(int lines) {
  std::string out;
  // The class name cycles from n0 to n6, and the channel number and tracelog value change with i,
  // so the lines differ while the output for a given count stays the same.
  for (int i = 0; i < lines; ++i) {
    out += "<div class=\"nav-item n" + std::to_string(i % 7) + "\"><a href=\"http://www.example.cn/channel/" +
           std::to_string(i) + ".html\" target=\"_blank\" title=\"";
    // Chinese text goes through _gbk, while the plain literals hold only ASCII, whose bytes are
    // the same in GBK and UTF-8. Chinese typed into a plain literal would mix two encodings in one
    // page.
    out += "行业资讯 产品库 求购信息"_gbk;
    out += "\" onclick=\"return aliclick(this,'?tracelog=nav_" + std::to_string(i) + "')\">";
    out += "频道"_gbk;
    out += "</a><span class=\"sep\">|</span></div>\n";
    // One line in five is followed by a script whose text holds "class" and "href" as quoted keys,
    // outside any tag. Chrome(120) gives 24 of them.
    if (i % 5 == 0)
      out += "<script type=\"text/javascript\">var cfg_" + std::to_string(i) +
             " = {\"class\":\"list\", \"a\":[1,2,3], \"href\":\"/x\"};</script>\n";
  }
  return out;
}

// Navigation comes before and after the company blocks, so a scan crosses unrelated markup on both
// sides. The output depends only on the count, so the parser benchmark and its floor read
// identical bytes.
std::string ResultPage(int companies) {
  std::string page = "<html><head><title>";
  page += "钢管 - 公司搜索"_gbk;
  page += "</title><style>.l{color:#03c}.gray{color:#999}.address{float:left}</style></head><body>\n";
  page += Chrome(120);
  page += "<div class=\"sc-item-list\"><ul>";
  // Twelve category links numbered 100 to 111: the first eight are plain, and the last four carry
  // the class c-hidden.
  for (int c = 0; c < 12; ++c)
    page += (c < 8 ? "<li><a href=\"" : "<li class=\"c-hidden\"><a href=\"") +
            std::string("/company/k-%B8%D6%B9%DC_p-1_c-") + std::to_string(100 + c) + "_n-y.html\">" +
            std::string("分类"_gbk) + "</a></li>";
  page += "<li class=\"c-op\">more</li></ul></div>\n";
  for (int i = 0; i < companies; ++i) {
    const std::string id = std::to_string(1000 + i);
    // Mixes the two link shapes: of 40 companies, the 13 with i = 1, 4, ... 37 get a detail link
    // and the other 27 a contact page on their own host.
    const bool detail = i % 3 == 1;
    const std::string link = detail ? "http://china.alibaba.com/company/detail/c" + id + ".html"
                                    : "http://c" + id + ".cn.alibaba.com/athena/contact/c" + id + ".html";
    // The block repeats its link five times: bare in pic, title and op, and with #credit in
    // address and type. Only the title's anchor has class "l".
    page += "<div class=\"list-item\" id=\"item" + id + "\"><div class=\"item-inner\">\n";
    page += "<div class=\"pic\"><a href=\"" + link +
            "\" target=\"_blank\"><img src=\"http://img.example.cn/" + id +
            ".jpg\" alt=\"\" width=\"100\" height=\"100\"></a></div>\n";
    page += "<div class=\"title\"><a href=\"" + link + "\" target=\"_blank\" class=\"l\">";
    // The font tag splits the company name, so its text is not one run of bytes.
    page += "杭州<font color=red>钢管</font>制造有限公司"_gbk;
    page += "</a></div>\n<span class=\"gray s_14 pd_2h\">";
    // For 40 companies this picks i = 3, 10, 17, 24, 31 and 38. Because 7 and 3 share no factor,
    // both labels occur with both link shapes: i = 10 is a detail link with the second label.
    page += i % 7 == 3 ? "[外网信息未核实]"_gbk : "[诚信通 第3年]"_gbk;
    page += "</span>\n<div class=\"desc\">";
    page += Repeat("主营：无缝钢管、焊管、不锈钢管、镀锌管，规格齐全，价格优惠。"_gbk, 4);
    // The class names do not describe the contents: the address div holds a sum of money and the
    // type div a year.
    page += "</div>\n<div class=\"address\"><a href=\"" + link + "#credit\">";
    page += "100万人民币"_gbk;
    page += "</a></div>\n<div class=\"type\"><a href=\"" + link + "#credit\">2005";
    page += "年"_gbk;
    page += "</a></div>\n<div class=\"op\"><a href=\"" + link +
            "\" target=\"_blank\" onclick=\"return aliclick(this,'?tracelog=list_contact')\">";
    page += "联系方式</a>"_gbk;
    page += " <a href=\"http://www.example.cn/msg?id=" + id + "\" class=\"msg\">";
    page += "留言"_gbk;
    page += "</a></div>\n</div></div>\n";
  }
  // The page total is fixed at 8, whatever the number of companies.
  page += "<div class=\"page\"><span class=\"total-page\">";
  page += "共<b>8</b>页"_gbk;
  page += "</span></div>\n";
  page += Chrome(60);
  page += "</body></html>\n";
  return page;
}

// Any kind other than CompanySite or DetailPage gets the last layout; the benchmarks reach it with
// Unverified.
std::string ContactPage(std::int32_t kind) {
  std::string page = "<html><head><title>";
  page += "王伟 13812345678 杭州钢管制造有限公司"_gbk;
  page += "</title></head><body>\n";
  page += Chrome(40);
  if (kind == CompanySite) {
    page +=
        "<dl><dt>联系人：</dt><dd><a href=\"#\" onclick=\"return aliclick(this,'?tracelog=website_menu_contact')\">"_gbk;
    page += "王 伟</a>&nbsp;先生（销售 经理）</dd></dl><ul>"_gbk;
    // The phone number is split by &nbsp; and the fax by plain spaces. The mobile field is only a
    // dash, so on this layout the title alone holds a mobile number.
    page += "<li >电话：86&nbsp;0571&nbsp;88881234</li><li >移动电话：—</li>"_gbk;
    page += "<li >传真：86 0571 88881235</li><li >地址：浙江 杭州 西湖区 文三路 1 号</li></ul>\n"_gbk;
  } else if (kind == DetailPage) {
    page +=
        "<a href=\"#\" class=\"uol\" target=\"_blank\">张 强</a><sup>先生</sup><span class=\"role\">经理</span>"_gbk;
    page += "<dd><abbr>地址：</abbr><span class=\"value\" title=\"\">浙江 宁波 北仑区</span></dd>"_gbk;
    // This label has &nbsp; entities between its two characters, as the fax label does, so the
    // plain two-character word does not occur in it.
    page += "<dd><abbr>电&nbsp;&nbsp;话：</abbr><span class=\"value\">0574-8765 4321</span></dd>"_gbk;
    page += "<dd><abbr>移动电话：</abbr><span class=\"value\">139 5741 2345</span></dd>"_gbk;
    page += "<dd><abbr>传&nbsp;&nbsp;真：</abbr><span class=\"value\">0574-8765 4322</span></dd>\n"_gbk;
  } else {
    // Here the fields are bare text parted by br tags, with no mobile line, and the address ends
    // at the closing div instead of a br.
    page += "<div class=\"c\"><span class=\"c\">张三（经理）</span><br>电话：0571-12345678<br>"_gbk;
    page += "传真：0571-12345679<br>地址：浙江 温州 鹿城区</div>\n"_gbk;
  }
  page += Chrome(40);
  page += "</body></html>\n";
  return page;
}

// The floor: one memmem pass over the page, counting a marker.
std::size_t MemmemPass(const std::string& page, std::string_view needle) {
  std::size_t hits = 0;
  const char* at = page.data();
  const char* end = page.data() + page.size();
  while (const void* hit = memmem(at, end - at, needle.data(), needle.size())) {
    ++hits;
    // Continues after the hit, so matches never overlap. The needle must not be empty: memmem
    // would then match at the same place forever.
    at = static_cast<const char*>(hit) + needle.size();
  }
  return hits;
}

void BM_ParseListingText(benchmark::State& state) {
  const std::string page = ResultPage(40);
  std::size_t count = 0;
  for (auto _ : state) {
    // A new vector per pass keeps entries from piling up, and its growth is part of the measured
    // time.
    std::vector<ListingEntry> entries;
    ParseListingText(page, "china.alibaba.com", entries);
    count = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  // Checked after the loop, outside the timing. The 40 must follow the argument given to
  // ResultPage, or a correct parse is reported as an error.
  if (count != 40) state.SkipWithError("expected 40 entries");
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ParseListingText);

void BM_MemmemFloor_ResultPage(benchmark::State& state) {
  const std::string page = ResultPage(40);
  // The marker closes the title anchor's opening tag, so it occurs once per company: 40 hits, each
  // restarting memmem.
  for (auto _ : state) benchmark::DoNotOptimize(MemmemPass(page, "class=\"l\">"_gbk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MemmemFloor_ResultPage);

void BM_ReadContactText(benchmark::State& state) {
  // The same kind builds the page and tells the reader which layout to expect, so the two cannot
  // disagree.
  const auto kind = static_cast<std::int32_t>(state.range(0));
  const std::string page = ContactPage(kind);
  for (auto _ : state) {
    ContactRecord record;
    benchmark::DoNotOptimize(ReadContactText(page, kind, record));
    benchmark::DoNotOptimize(record.address.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
  state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ReadContactText)->ArgName("kind")->Arg(CompanySite)->Arg(DetailPage)->Arg(Unverified);

void BM_MemmemFloor_ContactPage(benchmark::State& state) {
  const std::string page = ContactPage(static_cast<std::int32_t>(state.range(0)));
  // The marker occurs once, near the top, so the second memmem call runs through the rest of the
  // page without a hit.
  for (auto _ : state) benchmark::DoNotOptimize(MemmemPass(page, "</title>"_gbk));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
}
BENCHMARK(BM_MemmemFloor_ContactPage)->ArgName("kind")->Arg(CompanySite)->Arg(DetailPage)->Arg(Unverified);

// The result-page reader over the floor, in turns: each iteration times a
// batch of parses and a batch of memmem passes over the same page, one after
// the other (which goes first alternates), and the ratio of the two is one
// sample; the counter is their median.
void BM_ListingOverFloor(benchmark::State& state) {
  const std::string page = ResultPage(40);
  constexpr int kBatch = 200;
  std::vector<double> ratios;
  bool parseFirst = true;
  for (auto _ : state) {
    double parse = 0, floor = 0;
    for (int turn = 0; turn < 2; ++turn) {
      const bool doParse = (turn == 0) == parseFirst;
      const auto start = std::chrono::steady_clock::now();
      for (int i = 0; i < kBatch; ++i) {
        if (doParse) {
          std::vector<ListingEntry> entries;
          ParseListingText(page, "china.alibaba.com", entries);
          benchmark::DoNotOptimize(entries.data());
        } else {
          benchmark::DoNotOptimize(MemmemPass(page, "class=\"l\">"_gbk));
        }
      }
      const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      (doParse ? parse : floor) = took;
    }
    parseFirst = !parseFirst;
    ratios.push_back(parse / floor);
  }
  std::sort(ratios.begin(), ratios.end());
  state.counters["over_floor"] = ratios.empty() ? 0 : ratios[ratios.size() / 2];
}
BENCHMARK(BM_ListingOverFloor)->Iterations(101);

}  // namespace

// Expands to main, so it has to stay outside the unnamed namespace.
BENCHMARK_MAIN();
