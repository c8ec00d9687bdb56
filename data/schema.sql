-- The record store: table data of data.mdb (an SQLite 3 file).
--
-- Texts are UTF-8 (converted from GBK when stored). Each text column has a
-- width in characters, and a value longer than its width is rejected, not
-- cut. length() stops counting at a NUL character, so every width is also
-- held as a byte bound (3 bytes per character, the most any GBK character
-- takes in UTF-8): a value hiding a long tail behind a NUL is rejected too.
CREATE TABLE data (
  CAMPANY TEXT NOT NULL DEFAULT '' CHECK (length(CAMPANY) <= 255 AND length(CAST(CAMPANY AS BLOB)) <= 765),
  REGTIME TEXT NOT NULL DEFAULT '' CHECK (length(REGTIME) <= 50 AND length(CAST(REGTIME AS BLOB)) <= 150),
  CAP     TEXT NOT NULL DEFAULT '' CHECK (length(CAP) <= 50 AND length(CAST(CAP AS BLOB)) <= 150),
  ADDR    TEXT NOT NULL DEFAULT '' CHECK (length(ADDR) <= 255 AND length(CAST(ADDR AS BLOB)) <= 765),
  PERSON  TEXT NOT NULL DEFAULT '' CHECK (length(PERSON) <= 50 AND length(CAST(PERSON AS BLOB)) <= 150),
  SEX     INTEGER NOT NULL DEFAULT 1,
  JOB     TEXT NOT NULL DEFAULT '' CHECK (length(JOB) <= 50 AND length(CAST(JOB AS BLOB)) <= 150),
  TEL     TEXT NOT NULL DEFAULT '' CHECK (length(TEL) <= 100 AND length(CAST(TEL AS BLOB)) <= 300),
  MOBILE  TEXT NOT NULL DEFAULT '' CHECK (length(MOBILE) <= 100 AND length(CAST(MOBILE AS BLOB)) <= 300),
  FAX     TEXT NOT NULL DEFAULT '' CHECK (length(FAX) <= 100 AND length(CAST(FAX AS BLOB)) <= 300)
);

-- Durable jobs: a job's searches and its whole position, and the link from
-- each stored row to its job and contact URL. Added to an existing store
-- when it is opened for a job (the text from the line below on is run
-- then), never touching rows of data. Times are milliseconds since the Unix
-- epoch; a unit is free when lease_owner is NULL or lease_until has passed.
-- Durable jobs
CREATE TABLE IF NOT EXISTS jobs (
  id            INTEGER PRIMARY KEY,
  name          TEXT NOT NULL UNIQUE,
  created       INTEGER NOT NULL,
  last_activity INTEGER NOT NULL,
  state         TEXT NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'finished')),
  skip_known    INTEGER NOT NULL DEFAULT 0
);
CREATE TABLE IF NOT EXISTS job_searches (
  job_id           INTEGER NOT NULL,
  seq              INTEGER NOT NULL,
  keyword          TEXT NOT NULL,
  province         TEXT NOT NULL DEFAULT '',
  city             TEXT NOT NULL DEFAULT '',
  refinements_read INTEGER NOT NULL DEFAULT 0,
  finished         INTEGER NOT NULL DEFAULT 0,
  failed           INTEGER NOT NULL DEFAULT 0,
  lease_owner      TEXT,
  lease_until      INTEGER,
  PRIMARY KEY (job_id, seq)
);
-- The searches still to walk, so that a claim reads only those, however
-- long the job.
CREATE INDEX IF NOT EXISTS job_searches_unfinished ON job_searches (job_id, seq) WHERE finished = 0;
CREATE TABLE IF NOT EXISTS job_refinements (
  job_id      INTEGER NOT NULL,
  search_seq  INTEGER NOT NULL,
  ref_seq     INTEGER NOT NULL,
  refinement  TEXT NOT NULL,
  page_count  INTEGER,
  next_page   INTEGER NOT NULL DEFAULT 1,
  lease_owner TEXT,
  lease_until INTEGER,
  PRIMARY KEY (job_id, search_seq, ref_seq)
);
CREATE TABLE IF NOT EXISTS job_pages (
  job_id      INTEGER NOT NULL,
  search_seq  INTEGER NOT NULL,
  ref_seq     INTEGER NOT NULL,
  page        INTEGER NOT NULL,
  state       TEXT NOT NULL CHECK (state IN ('claimed', 'done')),
  lease_owner TEXT,
  lease_until INTEGER,
  PRIMARY KEY (job_id, search_seq, ref_seq, page)
);
-- Result pages claimed (being fetched, or left by an owner that stopped).
CREATE INDEX IF NOT EXISTS job_pages_claimed ON job_pages (job_id, search_seq, ref_seq, page) WHERE state = 'claimed';
CREATE TABLE IF NOT EXISTS job_entries (
  id           INTEGER PRIMARY KEY AUTOINCREMENT,
  job_id       INTEGER NOT NULL,
  search_seq   INTEGER NOT NULL,
  ref_seq      INTEGER NOT NULL,
  page         INTEGER NOT NULL,
  company      TEXT NOT NULL,
  kind         INTEGER NOT NULL,
  contact_url  TEXT NOT NULL,
  capital      TEXT NOT NULL,
  reg_time     TEXT NOT NULL,
  state        TEXT NOT NULL DEFAULT 'queued'
               CHECK (state IN ('queued', 'claimed', 'harvested', 'failed', 'duplicate', 'known')),
  fetch_result INTEGER,
  lease_owner  TEXT,
  lease_until  INTEGER
);
CREATE INDEX IF NOT EXISTS job_entries_by_state ON job_entries (job_id, state, id);
-- Failed entries by contact URL: a company listed again whose page failed.
CREATE INDEX IF NOT EXISTS job_entries_failed ON job_entries (job_id, contact_url) WHERE state = 'failed';
CREATE TABLE IF NOT EXISTS data_links (
  data_id     INTEGER PRIMARY KEY,
  job_id      INTEGER NOT NULL,
  contact_url TEXT NOT NULL,
  stored_at   INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS data_links_by_job ON data_links (job_id);
CREATE UNIQUE INDEX IF NOT EXISTS data_links_once ON data_links (contact_url, job_id);
DROP INDEX IF EXISTS data_links_by_url;
CREATE TABLE IF NOT EXISTS harvesters (
  owner     TEXT PRIMARY KEY,
  host      TEXT NOT NULL,
  pid       INTEGER NOT NULL,
  job_id    INTEGER NOT NULL,
  started   INTEGER NOT NULL,
  last_seen INTEGER NOT NULL,
  records   INTEGER NOT NULL DEFAULT 0,
  pages     INTEGER NOT NULL DEFAULT 0
);
-- The exports made from this store: when, with which filters, to which
-- file, and which records each held (an export of what is new leaves out
-- the records an earlier export with the same filters held).
CREATE TABLE IF NOT EXISTS exports (
  id       INTEGER PRIMARY KEY,
  made_at  INTEGER NOT NULL,
  filters  TEXT NOT NULL,
  file     TEXT NOT NULL,
  records  INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS exports_by_filters ON exports (filters);
CREATE TABLE IF NOT EXISTS exported_records (
  export_id INTEGER NOT NULL,
  data_id   INTEGER NOT NULL,
  PRIMARY KEY (export_id, data_id)
) WITHOUT ROWID;

-- The pace each machine learned against a directory (by its search base):
-- fetches per hour it reached, and what the directory allowed when it last
-- pushed back (0: unknown), and how many seconds its last block lasted (0:
-- none known). A harvester starts from its own machine's, else from the one
-- kept last.
CREATE TABLE IF NOT EXISTS paces (
  search_base      TEXT NOT NULL,
  host             TEXT NOT NULL,
  rate_per_hour    INTEGER NOT NULL,
  ceiling_per_hour INTEGER NOT NULL,
  updated          INTEGER NOT NULL,
  last_block_s     INTEGER NOT NULL DEFAULT 0,
  PRIMARY KEY (search_base, host)
);

-- What each refresh found about a stored company (its history): the row
-- (data.rowid), the refresh job and its entry (one line per entry, so a
-- step written twice is found out), unchanged, changed or gone (with the
-- fetch's result: 404..., or 1 for a page without the company's data), and
-- when. A change keeps each field's value before and after (UTF-8; sex as
-- its number), by the column's name.
CREATE TABLE IF NOT EXISTS record_history (
  id           INTEGER PRIMARY KEY,
  data_id      INTEGER NOT NULL,
  job_id       INTEGER NOT NULL,
  entry_id     INTEGER NOT NULL UNIQUE,
  contact_url  TEXT NOT NULL,
  outcome      TEXT NOT NULL CHECK (outcome IN ('unchanged', 'changed', 'gone')),
  fetch_result INTEGER,
  at           INTEGER NOT NULL
);
CREATE INDEX IF NOT EXISTS record_history_by_data ON record_history (data_id, at);
CREATE INDEX IF NOT EXISTS record_history_by_job ON record_history (job_id);
CREATE TABLE IF NOT EXISTS record_changes (
  history_id INTEGER NOT NULL,
  field      TEXT NOT NULL,
  old_value  TEXT NOT NULL,
  new_value  TEXT NOT NULL,
  PRIMARY KEY (history_id, field)
);
-- A company's listing by its contact URL (a refresh reads it back).
CREATE INDEX IF NOT EXISTS job_entries_by_url ON job_entries (job_id, contact_url);
