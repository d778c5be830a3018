/* hash: chained hash tables mapping keys to untyped values.
 *
 * A table's keys are either NUL-terminated texts (key length 0, compared exactly) or blocks of a fixed number
 * of bytes (compared byte for byte); the agent keys its tables by 16-byte MD5 digests. The table owns its nodes
 * and its copies of the keys, never the values. New nodes go to the head of their bucket's chain, so a chain
 * lists its nodes newest first. There is no lock: each user guards its own tables.
 *
 *   hash_create / hash_destroy     make a table of size buckets; release it with its nodes and keys
 *   hash_put / hash_get            store (or replace) a key's value; read it
 *   hash_delete                    remove a key and release its node
 *   hash_find_node, hash_link, hash_unlink, hash_index, hash_foreach, hash_stats   the parts underneath */
#ifndef BRV_UTIL_HASH_H
#define BRV_UTIL_HASH_H

#include <cstdint>
#include <cstdio>

struct HashNode {
    void *key;      /* the table's own copy of the key */
    void *value;    /* not interpreted, never released by the table */
    HashNode *next; /* next node of the chain */
};

struct HashTable {
    HashNode **buckets; /* size chain heads */
    int32_t size;       /* number of buckets, at least 1 */
    int32_t key_length; /* 0 for NUL-terminated text keys, else the length of every key */
    int32_t entries;    /* nodes in the table */
    int32_t collisions; /* nodes sharing their bucket with an older node */
};

/* Called by hash_foreach for every node; it must not remove the node it is given. */
typedef int (*HashForeachFn)(void *value, const void *key, void *argument);

HashTable *hash_create(int32_t size, int32_t key_length);
void hash_destroy(HashTable *table);
int hash_foreach(HashTable *table, HashForeachFn function, void *argument);
void *hash_get(HashTable *table, const void *key);
HashNode *hash_find_node(HashTable *table, const void *key);
/* Stores value under key (replacing the value of a present key) and returns the key's node; empty when an
 * allocation fails, and nothing is added then. */
HashNode *hash_put(HashTable *table, const void *key, void *value);
/* Fills node with the key copy (which the table then owns) and the value and pushes it on the key's chain. */
void hash_link(HashTable *table, HashNode *node, void *key_copy, void *value);
/* Takes the key's node out of the table and returns it (the caller owns node and key copy), or empty. */
HashNode *hash_unlink(HashTable *table, const void *key);
/* 1 when the key was present and its node released, else 0. */
int hash_delete(HashTable *table, const void *key);
void hash_stats(HashTable *table, FILE *stream);
int32_t hash_index(HashTable *table, const void *key);

#endif
