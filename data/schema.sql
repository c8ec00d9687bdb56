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
