-- The record store: table data of data.mdb (an SQLite 3 file).
-- Texts are UTF-8 (converted from GBK when stored); each is limited to a
-- width so that an over-long value is rejected rather than stored.
CREATE TABLE data (
  CAMPANY TEXT NOT NULL DEFAULT '' CHECK (length(CAMPANY) <= 255),
  REGTIME TEXT NOT NULL DEFAULT '' CHECK (length(REGTIME) <= 50),
  CAP     TEXT NOT NULL DEFAULT '' CHECK (length(CAP) <= 50),
  ADDR    TEXT NOT NULL DEFAULT '' CHECK (length(ADDR) <= 255),
  PERSON  TEXT NOT NULL DEFAULT '' CHECK (length(PERSON) <= 50),
  SEX     INTEGER NOT NULL DEFAULT 1,
  JOB     TEXT NOT NULL DEFAULT '' CHECK (length(JOB) <= 50),
  TEL     TEXT NOT NULL DEFAULT '' CHECK (length(TEL) <= 100),
  MOBILE  TEXT NOT NULL DEFAULT '' CHECK (length(MOBILE) <= 100),
  FAX     TEXT NOT NULL DEFAULT '' CHECK (length(FAX) <= 100)
);
