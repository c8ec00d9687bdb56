// Placeholder until the CSV writer lands.
