-- The PostgreSQL store: the same tables as data.mdb, for a team's shared store.
--
-- Made in one transaction by nalvex-cli init-db postgresql://...; a harvester
-- never creates or alters them. Texts are UTF-8 (the database's encoding must
-- be UTF8). Text widths count characters, as in data.mdb; a value longer than
-- its width is rejected, not cut.
--
-- data keeps its ten columns in their order; id, after them, numbers the rows
-- in the order they were stored (SQLite's rowid).
CREATE TABLE data (
  CAMPANY varchar(255) NOT NULL DEFAULT '',
  REGTIME varchar(50)  NOT NULL DEFAULT '',
  CAP     varchar(50)  NOT NULL DEFAULT '',
  ADDR    varchar(255) NOT NULL DEFAULT '',
  PERSON  varchar(50)  NOT NULL DEFAULT '',
  SEX     integer      NOT NULL DEFAULT 1,
  JOB     varchar(50)  NOT NULL DEFAULT '',
  TEL     varchar(100) NOT NULL DEFAULT '',
  MOBILE  varchar(100) NOT NULL DEFAULT '',
  FAX     varchar(100) NOT NULL DEFAULT '',
  id      bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY
);

-- One row per record stored outside a job, under a key its harvester chose
-- before sending it: a harvester that lost the acknowledgement of an insert
-- sends it again with the same key, and the key tells that it is stored.
CREATE TABLE data_insert_keys (
  insert_key uuid PRIMARY KEY,
  data_id    bigint NOT NULL
);

CREATE TABLE jobs (
  id            bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  name          text NOT NULL UNIQUE,
  created       timestamptz NOT NULL DEFAULT now(),
  last_activity timestamptz NOT NULL DEFAULT now(),
  state         text NOT NULL DEFAULT 'active' CHECK (state IN ('active', 'finished')),
  skip_known    boolean NOT NULL DEFAULT false
);

CREATE TABLE job_searches (
  job_id           bigint NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  seq              integer NOT NULL,
  keyword          text NOT NULL,
  province         text NOT NULL DEFAULT '',
  city             text NOT NULL DEFAULT '',
  refinements_read boolean NOT NULL DEFAULT false,
  finished         boolean NOT NULL DEFAULT false,
  failed           boolean NOT NULL DEFAULT false,
  lease_owner      text,
  lease_until      timestamptz,
  PRIMARY KEY (job_id, seq)
);

CREATE TABLE job_refinements (
  job_id      bigint NOT NULL,
  search_seq  integer NOT NULL,
  ref_seq     integer NOT NULL,
  refinement  text NOT NULL,
  page_count  bigint,
  next_page   bigint NOT NULL DEFAULT 1,
  lease_owner text,
  lease_until timestamptz,
  PRIMARY KEY (job_id, search_seq, ref_seq),
  FOREIGN KEY (job_id, search_seq) REFERENCES job_searches (job_id, seq) ON DELETE CASCADE
);

CREATE TABLE job_pages (
  job_id      bigint NOT NULL,
  search_seq  integer NOT NULL,
  ref_seq     integer NOT NULL,
  page        bigint NOT NULL,
  state       text NOT NULL CHECK (state IN ('claimed', 'done')),
  lease_owner text,
  lease_until timestamptz,
  PRIMARY KEY (job_id, search_seq, ref_seq, page),
  FOREIGN KEY (job_id, search_seq, ref_seq) REFERENCES job_refinements (job_id, search_seq, ref_seq) ON DELETE CASCADE
);

CREATE TABLE job_entries (
  id           bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY,
  job_id       bigint NOT NULL REFERENCES jobs (id) ON DELETE CASCADE,
  search_seq   integer NOT NULL,
  ref_seq      integer NOT NULL,
  page         bigint NOT NULL,
  company      text NOT NULL,
  kind         integer NOT NULL,
  contact_url  text NOT NULL,
  capital      text NOT NULL,
  reg_time     text NOT NULL,
  state        text NOT NULL DEFAULT 'queued'
               CHECK (state IN ('queued', 'claimed', 'harvested', 'failed', 'duplicate', 'known')),
  fetch_result text NOT NULL DEFAULT '',
  lease_owner  text,
  lease_until  timestamptz
);
CREATE INDEX job_entries_by_state ON job_entries (job_id, state, id);

CREATE TABLE data_links (
  data_id     bigint PRIMARY KEY,
  job_id      bigint NOT NULL,
  contact_url text NOT NULL,
  stored_at   timestamptz NOT NULL DEFAULT now(),
  UNIQUE (job_id, contact_url)
);
CREATE INDEX data_links_by_url ON data_links (contact_url);

CREATE TABLE harvesters (
  owner     text PRIMARY KEY,
  host      text NOT NULL,
  pid       integer NOT NULL,
  job_id    bigint,
  started   timestamptz NOT NULL DEFAULT now(),
  last_seen timestamptz NOT NULL DEFAULT now(),
  records   bigint NOT NULL DEFAULT 0,
  pages     bigint NOT NULL DEFAULT 0
);
