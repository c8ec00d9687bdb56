// The StoreReader of a PostgreSQL store (store/store_reader.h).
//
// One connection of its own, no retries: an export that loses the server
// fails (Failed, with the reason) rather than waiting. Rows are streamed
// through a cursor inside one read-only REPEATABLE READ transaction,
// fetched in batches, so the whole table is never held in memory.
#pragma once

#include <memory>
#include <string>

#include "store/pg_client.h"
#include "store/store_reader.h"

namespace nalvex {

// Opens the store at url (postgresql://USER@HOST[:PORT]/DB) and checks its
// tables. Failed (server out of reach, wrong credentials, unknown database)
// or Invalid (not a URL, not UTF8, tables missing), with the reason.
Result<std::unique_ptr<StoreReader>> OpenPgStoreReader(const std::string& url,
                                                       pg::ConnectOptions connect = {});

}  // namespace nalvex
