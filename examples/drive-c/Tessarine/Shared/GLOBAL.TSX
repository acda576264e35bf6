// shared legacy script
