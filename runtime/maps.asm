; Maps: text keys in insertion order with a hash index over them.

; kp_map_new: rcx = requested capacity (32 bits, below 4 raised to 4) -> rax = new empty map; volatile
kp_map_new:
    ; after the four words that generated code knows (count, capacity, keys, values) the
    ; header holds a hash index of the keys: at offset 32 a block of 32-bit slots (0 = free,
    ; else entry index + 1), at offset 40 the slot count minus 1 (a power of two, at least
    ; twice the capacity, so that a probe always meets a free slot)
    push rbx
    push rsi
    mov ebx, ecx
    cmp ecx, 4
    jge short .mn_sized
    mov ebx, 4
.mn_sized:
    ; far beyond the heap: refuse before the block sizes overflow
    cmp rbx, 0x1000000
    ja near kp_oom
    mov ecx, 48
    call kp_alloc
    mov rsi, rax
    lea rcx, [rbx*8]
    call kp_alloc
    mov [rsi+16], rax
    lea rcx, [rbx*8]
    call kp_alloc
    mov [rsi+24], rax
    mov rcx, rsi
    mov rdx, rbx
    call kp_map_index
    mov [rsi+8], rbx
    mov rax, rsi
    pop rsi
    pop rbx
    ret

; kp_map_hash: rcx = text -> rax = 64-bit FNV-1a hash of its bytes; changes rax, rcx, r8, r9
kp_map_hash:
    mov rax, 0xCBF29CE484222325
    mov r8, 0x100000001B3
.mh_next:
    movzx r9d, byte [rcx]
    test r9d, r9d
    jz short .mh_done
    xor rax, r9
    imul rax, r8
    inc rcx
    jmp short .mh_next
.mh_done: ret

; kp_map_index: rcx = map, rdx = capacity to plan for; builds a hash index of its keys into the header; volatile
kp_map_index:
    push rbx
    push rsi
    push rdi
    push r12
    mov rbx, rcx
    lea rcx, [rdx*2-1]
    bsr rcx, rcx
    inc ecx
    mov r12d, 1
    shl r12, cl
    lea rcx, [r12*4]
    call kp_alloc_text
    mov rsi, rax
    dec r12
    xor edi, edi
.mi_next:
    cmp rdi, [rbx]
    jge short .mi_store
    mov rcx, [rbx+16]
    mov rcx, [rcx+rdi*8]
    call kp_map_hash
.mi_probe:
    and rax, r12
    cmp dword [rsi+rax*4], 0
    je short .mi_put
    inc rax
    jmp short .mi_probe
.mi_put:
    lea ecx, [edi+1]
    mov [rsi+rax*4], ecx
    inc rdi
    jmp short .mi_next
.mi_store:
    mov [rbx+32], rsi
    mov [rbx+40], r12
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_find: rcx = map, rdx = key -> rax = index of the equal key or -1, rdx = its slot or the free one; volatile
kp_map_find:
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    mov rbx, rcx
    mov rsi, rdx
    mov rcx, rdx
    call kp_map_hash
    mov r12, [rbx+40]
    and rax, r12
    mov rdi, rax
.mf_probe:
    mov rax, [rbx+32]
    mov eax, [rax+rdi*4]
    test eax, eax
    jz short .mf_none
    dec eax
    mov r13, rax
    mov rcx, [rbx+16]
    mov rcx, [rcx+r13*8]
    mov rdx, rsi
    call kp_streq
    test eax, eax
    jnz short .mf_found
    inc rdi
    and rdi, r12
    jmp short .mf_probe
.mf_none:
    mov r13, -1
.mf_found:
    mov rax, r13
    mov rdx, rdi
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_set: rcx = map, rdx = key, r8 = value -> rax = the same map; sets in place or appends (doubling); volatile
kp_map_set:
    push rbx
    push rsi
    push rdi
    push r12
    mov rbx, rcx
    mov rsi, rdx
    mov r12, r8
    call kp_map_find
    test rax, rax
    js short .ms_new
    mov rcx, [rbx+24]
    mov [rcx+rax*8], r12
    jmp short .ms_done
.ms_new:
    mov rdi, rdx
    mov rax, [rbx]
    cmp rax, [rbx+8]
    jl short .ms_store
    ; new blocks are stored only once filled, the capacity only once all are in place, so
    ; running out of memory here leaves a consistent map
    mov rcx, [rbx+16]
    mov rdx, rax
    mov r8, [rbx+8]
    add r8, r8
    call kp_grow_words
    mov [rbx+16], rax
    mov rcx, [rbx+24]
    mov rdx, [rbx]
    mov r8, [rbx+8]
    add r8, r8
    call kp_grow_words
    mov [rbx+24], rax
    mov rcx, rbx
    mov rdx, [rbx+8]
    add rdx, rdx
    call kp_map_index
    shl qword [rbx+8], 1
    mov rcx, rbx
    mov rdx, rsi
    call kp_map_find
    mov rdi, rdx
.ms_store:
    mov rax, [rbx]
    mov rcx, [rbx+16]
    mov [rcx+rax*8], rsi
    mov rcx, [rbx+24]
    mov [rcx+rax*8], r12
    inc rax
    mov rcx, [rbx+32]
    mov [rcx+rdi*4], eax
    mov [rbx], rax
.ms_done:
    mov rax, rbx
    pop r12
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_get: rcx = map, rdx = key text -> rax = its value, kp_nokey when it is missing; volatile
kp_map_get:
    push rbx
    push rdx
    mov rbx, rcx
    call kp_map_find
    test rax, rax
    js short .mg_missing
    mov rcx, [rbx+24]
    mov rax, [rcx+rax*8]
    pop rdx
    pop rbx
    ret
.mg_missing:
    pop rdx
    pop rbx
    jmp near kp_nokey_at

; kp_map_has: rcx = map, rdx = key text -> rax = 1 when the key is present, else 0; volatile
kp_map_has:
    call kp_map_find
    not rax
    shr rax, 63
    ret

; kp_map_keys: rcx = map -> rax = new list of its key texts in insertion order; volatile
kp_map_keys:
    push rbx
    push rsi
    push rdi
    mov rbx, rcx
    mov ecx, 4
    call kp_list_new
    mov rsi, rax
    xor edi, edi
.mk_next:
    cmp rdi, [rbx]
    jge short .mk_done
    mov rcx, [rbx+16]
    mov rdx, [rcx+rdi*8]
    mov rcx, rsi
    call kp_list_push
    inc rdi
    jmp short .mk_next
.mk_done:
    mov rax, rsi
    pop rdi
    pop rsi
    pop rbx
    ret

; kp_map_remove: rcx = map, rdx = key text -> rax = 1 when the key was there and is removed
; (the later entries move up one place, keeping their order, and the index is built again),
; 0 when it was missing; volatile
kp_map_remove:
    push rbx
    push rsi
    push rdi
    sub rsp, 32
    mov rbx, rcx
    call kp_map_find
    test rax, rax
    js short .mr_missing
    mov rsi, [rbx+16]
    mov rdi, [rbx+24]
    mov rcx, [rbx]
    dec rcx
    mov [rbx], rcx
.mr_move:
    cmp rax, rcx
    jae short .mr_moved
    mov rdx, [rsi+rax*8+8]
    mov [rsi+rax*8], rdx
    mov rdx, [rdi+rax*8+8]
    mov [rdi+rax*8], rdx
    inc rax
    jmp short .mr_move
.mr_moved:
    ; the freed last slot holds nothing the collector should keep
    mov qword [rsi+rcx*8], 0
    mov qword [rdi+rcx*8], 0
    mov rcx, rbx
    mov rdx, [rbx+8]
    call kp_map_index
    mov eax, 1
    jmp short .mr_done
.mr_missing:
    xor eax, eax
.mr_done:
    add rsp, 32
    pop rdi
    pop rsi
    pop rbx
    ret
