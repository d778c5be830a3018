/* hash: chained hash tables (see hash.h).
 *
 * The bucket of a key folds its bytes into a 32-bit value: h = c + (h >> 28, sign copied in) + h * 8 for each
 * byte c taken as a signed 8-bit value, then the magnitude of h modulo the size. Text keys fold their characters,
 * fixed-length keys all their bytes, so digest keys spread over the buckets. The arithmetic is done on unsigned
 * 32-bit values (wrapping, never overflowing), and the magnitude of the most negative value is 2^31. */
#include "util/hash.h"

#include <cstdlib>
#include <cstring>

namespace {

uint32_t fold_byte(uint32_t h, unsigned char byte)
{
    auto c = static_cast<uint32_t>(static_cast<int32_t>(static_cast<signed char>(byte)));
    auto high = static_cast<uint32_t>(static_cast<int32_t>(h) >> 28);
    return c + high + h * 8u;
}

bool key_equal(const HashTable *table, const void *a, const void *b)
{
    if (table->key_length == 0)
        return strcmp(static_cast<const char *>(a), static_cast<const char *>(b)) == 0;
    return memcmp(a, b, static_cast<size_t>(table->key_length)) == 0;
}

size_t key_size(const HashTable *table, const void *key)
{
    if (table->key_length == 0)
        return strlen(static_cast<const char *>(key)) + 1;
    return static_cast<size_t>(table->key_length);
}

} // namespace

int32_t hash_index(HashTable *table, const void *key)
{
    const auto *p = static_cast<const unsigned char *>(key);
    uint32_t h = 0;
    if (table->key_length == 0) {
        for (; *p != 0; p++)
            h = fold_byte(h, *p);
    } else {
        for (int32_t i = 0; i < table->key_length; i++)
            h = fold_byte(h, p[i]);
    }
    uint32_t magnitude = static_cast<int32_t>(h) < 0 ? 0u - h : h;
    return static_cast<int32_t>(magnitude % static_cast<uint32_t>(table->size));
}

HashTable *hash_create(int32_t size, int32_t key_length)
{
    if (size < 1)
        size = 1;
    if (key_length < 0)
        key_length = 0;
    auto *table = static_cast<HashTable *>(calloc(1, sizeof(HashTable)));
    if (table == nullptr)
        return nullptr;
    table->buckets = static_cast<HashNode **>(calloc(static_cast<size_t>(size), sizeof(HashNode *)));
    if (table->buckets == nullptr) {
        free(table);
        return nullptr;
    }
    table->size = size;
    table->key_length = key_length;
    return table;
}

void hash_destroy(HashTable *table)
{
    if (table == nullptr)
        return;
    for (int32_t b = 0; b < table->size; b++) {
        HashNode *node = table->buckets[b];
        while (node != nullptr) {
            HashNode *next = node->next;
            free(node->key);
            free(node);
            node = next;
        }
    }
    free(table->buckets);
    free(table);
}

int hash_foreach(HashTable *table, HashForeachFn function, void *argument)
{
    for (int32_t b = 0; b < table->size; b++) {
        HashNode *node = table->buckets[b];
        while (node != nullptr) {
            HashNode *next = node->next;
            function(node->value, node->key, argument);
            node = next;
        }
    }
    return 0;
}

HashNode *hash_find_node(HashTable *table, const void *key)
{
    for (HashNode *node = table->buckets[hash_index(table, key)]; node != nullptr; node = node->next)
        if (key_equal(table, node->key, key))
            return node;
    return nullptr;
}

void *hash_get(HashTable *table, const void *key)
{
    HashNode *node = hash_find_node(table, key);
    return node != nullptr ? node->value : nullptr;
}

void hash_link(HashTable *table, HashNode *node, void *key_copy, void *value)
{
    HashNode **head = &table->buckets[hash_index(table, key_copy)];
    node->key = key_copy;
    node->value = value;
    node->next = *head;
    if (*head != nullptr)
        table->collisions++;
    *head = node;
    table->entries++;
}

HashNode *hash_put(HashTable *table, const void *key, void *value)
{
    HashNode *node = hash_find_node(table, key);
    if (node != nullptr) {
        node->value = value;
        return node;
    }
    node = static_cast<HashNode *>(calloc(1, sizeof(HashNode)));
    size_t size = key_size(table, key);
    void *copy = malloc(size);
    if (node == nullptr || copy == nullptr) {
        free(node);
        free(copy);
        return nullptr;
    }
    memcpy(copy, key, size);
    hash_link(table, node, copy, value);
    return node;
}

HashNode *hash_unlink(HashTable *table, const void *key)
{
    HashNode **link = &table->buckets[hash_index(table, key)];
    HashNode **head = link;
    for (; *link != nullptr; link = &(*link)->next) {
        HashNode *node = *link;
        if (!key_equal(table, node->key, key))
            continue;
        *link = node->next;
        node->next = nullptr;
        table->entries--;
        if (*head != nullptr)
            table->collisions--;
        return node;
    }
    return nullptr;
}

int hash_delete(HashTable *table, const void *key)
{
    HashNode *node = hash_unlink(table, key);
    if (node == nullptr)
        return 0;
    free(node->key);
    free(node);
    return 1;
}

void hash_stats(HashTable *table, FILE *stream)
{
    double full = 0.0;
    double coll = 0.0;
    if (table->entries != 0) {
        full = static_cast<double>(int64_t{table->entries} * 100 / table->size);
        coll = static_cast<double>(int64_t{table->collisions} * 100 / table->entries);
    }
    fprintf(stream, "size=%d, entries=%d, colls=%d, %%full=%f, %%coll=%f\n", table->size, table->entries,
            table->collisions, full, coll);
}
