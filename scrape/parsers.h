// Page parsers: from the directory's GBK pages to refinements, page counts,
// listing entries and contact records.
//
// The result-page parsers come in two forms: one that fetches through a
// PageSource (tests and fuzzing) and one that reads page text it is given
// (the engine, which fetches itself). The contact-page parser only reads.
// The text of a fetched body is its bytes up to the first NUL. The fetching
// forms take finished URLs: result-page URLs come from ResultPageUrl (core/).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "core/records.h"
#include "web/page_source.h"

namespace nalvex {

// ---- Result-page summary ----

// Clears refinements, fetches firstPageUrl (page 1 of the unrefined search)
// and fills refinements with the "_c-" pieces of its category list: visible
// items in page order, then hidden items after the last visible one. 1 when
// the page was fetched, 0 when the fetch failed.
int ReadRefinements(PageSource& web, const std::string& firstPageUrl, std::vector<std::string>& refinements);
// The same on page text already in hand (refinements is cleared first).
void ReadRefinementsFromText(std::string_view pageText, std::vector<std::string>& refinements);

// Fetches firstPageUrl (page 1 under a refinement) and reads the total page
// count into pageCount. 1 when read, 0 when the fetch failed or the count
// block is missing (pageCount then keeps its value).
int ReadPageCount(PageSource& web, const std::string& firstPageUrl, std::int32_t& pageCount);
// The same on page text: 1 and pageCount set, or 0 and pageCount unchanged.
int ReadPageCountFromText(std::string_view pageText, std::int32_t& pageCount);

// True when the page text holds any marker the result-page readers look
// for (the page count, the category list, a company name, status span or
// contact link); a page of the directory's layout holds some.
bool HasResultPageMarkers(std::string_view pageText);
// True when the page says that nothing was found ("没有找到", "未找到",
// "未能找到", "找不到", "无结果", "没有结果", "暂无", "没有符合", "没有相关",
// "无相关"): the directory's own page for a search without results,
// whatever its layout.
bool SaysNothingFound(std::string_view pageText);

// ---- Listing entries ----

// Fetches one result page and appends its companies, in page order, to
// entries. companyHost names the directory's company host: links that hold
// "http://" + companyHost + "/company/detail" are detail pages.
// 1 when the page was fetched (whatever it held), 0 when the fetch failed.
int ParseListingPage(PageSource& web, const std::string& url, std::string_view companyHost,
                     std::vector<ListingEntry>& entries);
// The same on page text.
void ParseListingText(std::string_view pageText, std::string_view companyHost,
                      std::vector<ListingEntry>& entries);

// The URL of the link whose text ends in "联系方式</a>": the last "<a href=\""
// before the first such text. False (url untouched) when there is none.
bool FindContactLink(std::string_view block, std::string& url);
// The text between a block's first '>' and the next "</a>"; the whole block
// when it has no '>'. False (text untouched) with a '>' but no "</a>".
bool AnchorText(std::string_view block, std::string& text);

// ---- Contact pages ----

// Removes blanks from the entry's company, capital and regTime and copies
// them into record: what a contact record starts with, whether or not its
// page can be had.
void StartContactRecord(ListingEntry& entry, ContactRecord& record);
// StartContactRecord, then reads body, the page fetched from
// entry.contactUrl (cut at its first NUL), in the layout entry.kind names.
// 1 when a record was produced; 0 when a company site page lacks its
// contact block, or the page is a login wall (LooksLikeLoginWall; labels
// then false, as a page the directory refused). labels, when given,
// receives whether the page holds any label of its layout
// (HasContactLabels). The caller fetches: a page that could not be had is
// no business of the parser.
int ParseContactPage(ListingEntry& entry, std::string_view body, ContactRecord& record, bool* labels = nullptr);
// True when body (cut at its first NUL) holds any label of kind's contact
// block: what a company's contact page shows even with every value empty,
// and a login or verification page served in its place does not. The page
// is looked at as ReadContactText reads it, "&nbsp;" removed, so a label
// spaced out with them ("传&nbsp;&nbsp;真：") counts. True for a layout it
// does not know.
bool HasContactLabels(std::string_view body, std::int32_t kind);
// True when a contact page read into record is a login wall rather than the
// company's contact data: a directory that refuses a harvester may still
// show the layout's labels, with the values hidden behind a login. So:
// a contact value (person, position, telephone, mobile, fax, address)
// that asks for a login ("会员登录", "登录后查看", "请登录": any "登录") or
// is a masked number ("138****0000": a digit, then three or more '*' or
// '＊'); or no contact value at all on a page (cut at its first NUL) that
// asks for a login ("请登录", "登录后查看", "登录后可见", "会员登录"). A page
// with real values and a login link in its header is not one. GBK.
bool LooksLikeLoginWall(std::string_view pageText, const ContactRecord& record);
// The part after the fetch: reads body (cut at its first NUL) in the layout
// of kind into record. 1, or 0 for a company site page without its anchor.
int ReadContactText(std::string_view body, std::int32_t kind, ContactRecord& record);

}  // namespace nalvex
