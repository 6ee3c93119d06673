; The heap and its collector: allocation (kp_alloc and its fast path by size class), the
; collector that frees what nothing refers to, the heap's start-up and its variables.

; Design.
; One reserved address range holds, in this order: the page table (one word per 4 KiB heap page),
; the allocation bits and the mark bits (one bit per 16 heap bytes, set for the first 16 bytes of
; a block), sized for the limit and committed as the heap grows. The heap pages (heap_base up to
; the limit) are reserved and committed piece by piece, each piece right after the last, so that
; start-up reserves little: heap_cur is the end of the pages handed out, heap_end the end of the
; committed ones. The mark stack is a block of its own that the collector makes on first need and
; moves into one twice as large when it is full. A page holds blocks of one size class (22
; classes, 16 to 2048 bytes), or belongs to one large block of whole pages. Page table word: bits
; 0-7 the class, 255 for a large block; bit 8 set when the blocks hold no heap addresses; bit 9
; set on the first page of a large block, whose bits 16 and up count its pages (the other pages
; keep the index of the first one there). Free small blocks are chained through their first word,
; one list per class and kind; free pages form runs (next run, page count in the first page).
; Blocks never move.

; kp_alloc: rcx = size -> rax = new zeroed block (16-byte aligned), which the collector scans
; for heap addresses; changes only rcx, rax, r10
kp_alloc:
    xor r10d, r10d
    jmp short kp_alloc_block

; kp_alloc_text: rcx = size -> rax = new zeroed block for bytes that never hold heap addresses
; (texts, tables of numbers): the collector does not look inside; changes only rcx, rax, r10
kp_alloc_text:
    mov r10d, 1

; kp_alloc_block: rcx = size, r10 = 1 for a block without heap addresses, else 0 -> rax = new
; zeroed block; a small block comes from the free list of its size class, anything else from
; kp_alloc_slow; changes only rcx, rax, r10
kp_alloc_block:
    dec qword [gc_countdown]
    jz near kp_alloc_slow
    cmp rcx, 2048
    ja near kp_alloc_slow
    push rdx
    push rdi
    lea rdx, [rcx+15]
    shr edx, 4
    lea rax, [gc_class_of]
    movzx edx, byte [rax+rdx]
    lea rdi, [r10+rdx*2]
    lea rax, [gc_free]
    lea rdi, [rax+rdi*8]
    mov rax, [rdi]
    test rax, rax
    jz short .ab_empty
    mov r10, [rax]
    mov [rdi], r10
    ; its allocation bit: bit (offset / 16) of the array, set through a register
    mov r10, rax
    sub r10, [heap_base]
    shr r10, 4
    mov rdi, r10
    shr rdi, 6
    shl rdi, 3
    add rdi, [gc_alloc_bits]
    mov rcx, [rdi]
    bts rcx, r10
    mov [rdi], rcx
    ; a reused block still holds its old bytes
    lea rdi, [gc_classes]
    mov ecx, [rdi+rdx*8]
.ab_zero:
    mov qword [rax+rcx-8], 0
    mov qword [rax+rcx-16], 0
    sub ecx, 16
    jnz short .ab_zero
    pop rdi
    pop rdx
    ret
.ab_empty:
    pop rdi
    pop rdx
    jmp near kp_alloc_slow

; kp_gc_sizes: the block size of each class (class 0 is not used)
kp_gc_sizes:
    dw 0, 16, 32, 48, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 448, 512, 576, 672
    dw 816, 1024, 1360, 2048

; kp_alloc_slow: rcx = size, r10 = 1 for a block without heap addresses -> rax = new zeroed
; block; collects when the heap has grown by as much as survived the last collection (or every
; gc_period allocations under KELPA_GC_STRESS); every register but rax is kept, so the collector
; finds what the callers hold in them on this stack
kp_alloc_slow:
    push rbp
    mov rbp, rsp
    push rbx
    push rcx
    push rdx
    push rsi
    push rdi
    push r8
    push r9
    push r10
    push r11
    push r12
    push r13
    push r14
    push r15
    movdqu [rbp-120], xmm0
    movdqu [rbp-136], xmm1
    movdqu [rbp-152], xmm2
    movdqu [rbp-168], xmm3
    movdqu [rbp-184], xmm4
    movdqu [rbp-200], xmm5
    lea rsp, [rbp-200]
    and rsp, -16
    sub rsp, 32
    ; the running stack is scanned from the registers pushed here up: below them lie only
    ; this routine's and the collector's own frames, whose unwritten slots may still hold
    ; addresses left by calls that have ended
    lea rax, [rbp-104]
    mov [gc_scan_from], rax
    mov rbx, rcx
    mov r12, r10
    ; r15 = 1 once this request has collected
    xor r15d, r15d
    cmp qword [gc_countdown], 0
    jg short .as_size
    mov rax, [gc_period]
    mov [gc_countdown], rax
    call kp_gc_collect
    mov r15d, 1
.as_size:
    cmp rbx, 2048
    ja near .as_large
    lea rcx, [rbx+15]
    shr ecx, 4
    lea rax, [gc_class_of]
    movzx r13d, byte [rax+rcx]
    lea rax, [gc_free]
    lea r14, [r12+r13*2]
    lea r14, [rax+r14*8]
    cmp qword [r14], 0
    jne near .as_take
    test r15d, r15d
    jnz short .as_page
    mov rax, [gc_grown]
    cmp rax, [gc_threshold]
    jb short .as_page
    call kp_gc_collect
    mov r15d, 1
    cmp qword [r14], 0
    jne short .as_take
.as_page:
    ; a new page for the class, its blocks chained onto the free list
    mov ecx, 1
    mov edx, r15d
    call kp_gc_pages
    mov rcx, rax
    sub rcx, [heap_base]
    shr rcx, 12
    mov rdx, [gc_pages]
    mov r8, r12
    shl r8, 8
    or r8, r13
    mov [rdx+rcx*8], r8
    lea rcx, [gc_classes]
    mov ecx, [rcx+r13*8]
    lea rdx, [rax+4096]
.as_chain:
    lea r8, [rax+rcx]
    cmp r8, rdx
    ja short .as_take
    mov r8, [r14]
    mov [rax], r8
    mov [r14], rax
    add rax, rcx
    jmp short .as_chain
.as_take:
    mov rax, [r14]
    mov rcx, [rax]
    mov [r14], rcx
    mov rcx, rax
    sub rcx, [heap_base]
    shr rcx, 4
    mov rdx, [gc_alloc_bits]
    bts [rdx], rcx
    lea rcx, [gc_classes]
    mov ecx, [rcx+r13*8]
    shr ecx, 3
    mov rsi, rax
    mov rdi, rax
    xor eax, eax
    rep stosq
    mov rax, rsi
    jmp near .as_done
.as_large:
    ; whole pages; a request beyond the limit can never fit (a negative count among them)
    mov rax, [gc_limit_end]
    sub rax, [heap_base]
    cmp rbx, rax
    ja near kp_oom
    lea r13, [rbx+4095]
    shr r13, 12
    test r15d, r15d
    jnz short .as_pages
    mov rax, [gc_grown]
    cmp rax, [gc_threshold]
    jb short .as_pages
    call kp_gc_collect
    mov r15d, 1
.as_pages:
    mov rcx, r13
    mov edx, r15d
    call kp_gc_pages
    mov rsi, rax
    mov r9d, edx
    ; the first page's word counts the pages, the others name the first page
    sub rax, [heap_base]
    shr rax, 12
    mov r8, [gc_pages]
    mov rcx, r13
    shl rcx, 16
    mov rdx, r12
    shl rdx, 8
    or rcx, rdx
    or rcx, 0x2FF
    mov [r8+rax*8], rcx
    mov rcx, rax
    shl rcx, 16
    or rcx, 0xFF
    lea rdx, [rax+1]
    lea r10, [rax+r13]
.as_rest:
    cmp rdx, r10
    jae short .as_bit
    mov [r8+rdx*8], rcx
    inc rdx
    jmp short .as_rest
.as_bit:
    shl rax, 8
    mov r8, [gc_alloc_bits]
    bts [r8], rax
    ; pages of a free run hold old bytes, fresh ones are zero
    test r9d, r9d
    jnz short .as_large_done
    mov rdi, rsi
    mov rcx, r13
    shl rcx, 9
    xor eax, eax
    rep stosq
.as_large_done:
    mov rax, rsi
.as_done:
    movdqu xmm0, [rbp-120]
    movdqu xmm1, [rbp-136]
    movdqu xmm2, [rbp-152]
    movdqu xmm3, [rbp-168]
    movdqu xmm4, [rbp-184]
    movdqu xmm5, [rbp-200]
    lea rsp, [rbp-104]
    pop r15
    pop r14
    pop r13
    pop r12
    pop r11
    pop r10
    pop r9
    pop r8
    pop rdi
    pop rsi
    pop rdx
    pop rcx
    pop rbx
    pop rbp
    ret

; kp_gc_pages: rcx = page count, rdx = 1 when the request has collected already -> rax = the
; first of that many free pages in a row, rdx = 1 when they are fresh (still zero); first fit
; among the free runs, else the heap grows; at the limit it collects once, then kp_oom; volatile
kp_gc_pages:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov r12, rdx
.gp_retry:
    ; rsi = the word that links to the run looked at
    lea rsi, [gc_runs]
.gp_run:
    mov rdi, [rsi]
    test rdi, rdi
    jz short .gp_grow
    mov rax, [rdi+8]
    cmp rax, rbx
    jae short .gp_fit
    mov rsi, rdi
    jmp short .gp_run
.gp_fit:
    ja short .gp_split
    mov rax, [rdi]
    mov [rsi], rax
    mov rax, rdi
    xor edx, edx
    jmp near .gp_count
.gp_split:
    ; a longer run gives its last pages
    sub rax, rbx
    mov [rdi+8], rax
    shl rax, 12
    add rax, rdi
    xor edx, edx
    jmp short .gp_count
.gp_grow:
    mov rcx, rbx
    shl rcx, 12
    add rcx, [heap_cur]
    cmp rcx, [gc_limit_end]
    jbe short .gp_room
    test r12, r12
    jnz near kp_oom
    call kp_gc_collect
    mov r12d, 1
    jmp short .gp_retry
.gp_room:
    cmp rcx, [heap_end]
    jbe short .gp_fresh
    call kp_gc_commit
    test rax, rax
    jnz short .gp_fresh
    ; the addresses after the heap are taken: it cannot grow, as if it had reached its limit
    mov rax, [heap_end]
    mov [gc_limit_end], rax
    jmp short .gp_grow
.gp_fresh:
    mov rax, [heap_cur]
    mov rcx, rbx
    shl rcx, 12
    add rcx, rax
    mov [heap_cur], rcx
    mov edx, 1
.gp_count:
    mov rcx, rbx
    shl rcx, 12
    add [gc_grown], rcx
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_gc_extend: rcx = the start of a block of whole pages, rdx = the page count it should have
; -> rax = 1 when it has them now: it ended where the heap does, and the heap grew by the pages
; after it (fresh, zero); else rax = 0 and nothing changed. A text being built grows this way
; without being copied; volatile
kp_gc_extend:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rbx, rcx
    mov r12, rdx
    ; rsi = its first page's index, rdi = that page's word
    mov rsi, rcx
    sub rsi, [heap_base]
    shr rsi, 12
    mov rax, [gc_pages]
    mov rdi, [rax+rsi*8]
    cmp dil, 0xFF
    jne near .ex_no
    bt edi, 9
    jnc near .ex_no
    mov rax, rdi
    shr rax, 16
    cmp r12, rax
    jbe near .ex_no
    shl rax, 12
    add rax, rbx
    cmp rax, [heap_cur]
    jne near .ex_no
    mov rcx, r12
    shl rcx, 12
    add rcx, rbx
    cmp rcx, [gc_limit_end]
    ja near .ex_no
    cmp rcx, [heap_end]
    jbe short .ex_room
    call kp_gc_commit
    test rax, rax
    jz near .ex_no
.ex_room:
    ; the new pages name the first one; the first one counts them all
    mov r8, [gc_pages]
    mov rdx, rdi
    shr rdx, 16
    lea rcx, [rsi+rdx]
    mov r9, rsi
    shl r9, 16
    or r9, 0xFF
    lea r10, [rsi+r12]
.ex_page:
    mov [r8+rcx*8], r9
    inc rcx
    cmp rcx, r10
    jb short .ex_page
    mov rax, r12
    sub rax, rdx
    shl rax, 12
    add [gc_grown], rax
    add [heap_cur], rax
    movzx edi, di
    mov rax, r12
    shl rax, 16
    or rax, rdi
    mov [r8+rsi*8], rax
    mov eax, 1
    jmp short .ex_done
.ex_no:
    xor eax, eax
.ex_done:
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_gc_commit: rcx = address the committed heap must reach -> rax = 1 when the heap has grown
; that far (by at least 1 MiB and an eighth of its size, in whole 64 KiB, at most up to the
; limit) and the page table and bits that describe the new pages are committed; rax = 0 when
; the addresses right after the heap are not free; kp_oom when the system has no memory; volatile
kp_gc_commit:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    and rsp, -16
    sub rsp, 32
    mov rax, [heap_end]
    sub rax, [heap_base]
    shr rax, 3
    mov edx, 0x100000
    cmp rax, rdx
    cmovb rax, rdx
    add rax, [heap_end]
    cmp rcx, rax
    jae short .cm_end
    mov rcx, rax
.cm_end:
    add rcx, 0xFFFF
    and rcx, -0x10000
    cmp rcx, [gc_limit_end]
    jbe short .cm_go
    mov rcx, [gc_limit_end]
.cm_go:
    mov rbx, rcx
    mov rsi, [heap_end]
    ; the new pages, reserved and committed at the end of the heap or not at all
    mov rcx, rsi
    mov rdx, rbx
    sub rdx, rsi
    mov r8d, 0x3000
    mov r9d, 4
    call VirtualAlloc
    cmp rax, rsi
    je short .cm_tables
    xor eax, eax
    jmp short .cm_done
.cm_tables:
    ; the page table's words and the two bit arrays for the new pages
    mov rcx, rsi
    sub rcx, [heap_base]
    shr rcx, 9
    add rcx, [gc_pages]
    mov rdx, rbx
    sub rdx, rsi
    shr rdx, 9
    call .cm_commit
    mov rcx, rsi
    sub rcx, [heap_base]
    shr rcx, 7
    add rcx, [gc_alloc_bits]
    mov rdx, rbx
    sub rdx, rsi
    shr rdx, 7
    call .cm_commit
    mov rcx, rsi
    sub rcx, [heap_base]
    shr rcx, 7
    add rcx, [gc_mark_bits]
    mov rdx, rbx
    sub rdx, rsi
    shr rdx, 7
    call .cm_commit
    mov [heap_end], rbx
    mov eax, 1
.cm_done:
    lea rsp, [rbp-16]
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = address, rdx = size: commits the pages that hold them, or kp_oom
.cm_commit:
    sub rsp, 40
    mov r8d, 0x1000
    mov r9d, 4
    call VirtualAlloc
    add rsp, 40
    test rax, rax
    jz near kp_oom
    ret

; kp_gc_collect: no argument; marks every block reachable from the roots (the running stack
; from the registers that kp_alloc_slow pushed up; the stacks of the main program and of
; every live coroutine; the program's writable sections: globals, runtime variables, handler
; stacks) and frees the rest; a word is taken as a reference when it points anywhere into a
; live block; volatile
kp_gc_collect:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    push r13
    push r14
    push r15
    and rsp, -16
    ; [rsp+32] = the owner of the running stack (0: the main stack), [rsp+40] and [rsp+48]
    ; scratch of the root walks
    sub rsp, 64
    ; the registers of the mark loop
    mov r12, [heap_base]
    mov r13, [heap_cur]
    sub r13, r12
    mov r14, [gc_pages]
    mov r15, [gc_alloc_bits]
    mov rbx, [gc_mark_bits]
    lea r10, [gc_classes]
    mov r11, [gc_stack]
    ; lengths kept of texts that this collection may free
    lea rdi, [sl_cache]
    mov ecx, 128
    xor eax, eax
    rep stosq
    ; no marks yet (a collection cut short by an error may have left some)
    mov rdi, rbx
    mov rcx, r13
    shr rcx, 10
    xor eax, eax
    rep stosq
    ; the running stack: a coroutine's (the owner of the current context) or the main one
    xor edx, edx
    mov rax, [coro_current]
    test rax, rax
    jz short .gc_current
    mov rdx, [rax+1640]
.gc_current:
    mov [rsp+32], rdx
    mov rsi, [gc_scan_from]
    call .gc_stack_top
    call .gc_range
    cmp qword [rsp+32], 0
    je short .gc_coros
    mov rsi, [gc_main_low]
    xor edx, edx
    call .gc_stack_top
    call .gc_range
.gc_coros:
    ; every other live coroutine's stack, from where it was left
    mov rax, [gc_coros]
.gc_coro:
    test rax, rax
    jz short .gc_image
    mov [rsp+40], rax
    cmp rax, [rsp+32]
    je short .gc_coro_next
    mov rsi, [rax+1632]
    mov rdx, rax
    call .gc_stack_top
    call .gc_range
.gc_coro_next:
    mov rax, [rsp+40]
    mov rax, [rax+1648]
    jmp short .gc_coro
.gc_image:
    ; the writable sections of the program's image, found through its section table
    mov rax, [gs:0x60]
    mov rax, [rax+0x10]
    mov [rsp+48], rax
    mov ecx, [rax+0x3c]
    add rcx, rax
    movzx edx, word [rcx+6]
    movzx eax, word [rcx+20]
    lea rcx, [rcx+rax+24]
.gc_section:
    test edx, edx
    jz short .gc_drain
    mov [rsp+40], rcx
    mov [rsp+56], rdx
    test dword [rcx+36], 0x80000000
    jz short .gc_section_next
    mov esi, [rcx+12]
    add rsi, [rsp+48]
    mov edi, [rcx+8]
    add rdi, rsi
    call .gc_range
.gc_section_next:
    mov rcx, [rsp+40]
    add rcx, 40
    mov rdx, [rsp+56]
    dec edx
    jmp short .gc_section
.gc_drain:
    ; the blocks marked and not yet looked into
    cmp r11, [gc_stack]
    jbe near kp_gc_sweep
    sub r11, 8
    mov rsi, [r11]
    mov rax, rsi
    sub rax, r12
    shr rax, 12
    mov rcx, [r14+rax*8]
    cmp cl, 0xFF
    je short .gc_drain_large
    movzx ecx, cl
    mov edi, [r10+rcx*8]
    add rdi, rsi
    call .gc_range
    jmp short .gc_drain
.gc_drain_large:
    shr rcx, 16
    shl rcx, 12
    lea rdi, [rsi+rcx]
    call .gc_range
    jmp short .gc_drain
; rdx = owner of a stack (0: the main stack) -> rdi = the end of that stack
.gc_stack_top:
    mov rdi, [gs:0x08]
    test rdx, rdx
    jz short .gc_top
    mov rdi, [rdx+1624]
    add rdi, 69632
.gc_top: ret
; rsi = start, rdi = end: marks the blocks that the aligned words between them point into and
; pushes those that may hold heap addresses onto the mark stack; changes rax, rcx, rdx, r8, r9, rsi
.gc_range:
    add rsi, 7
    and rsi, -8
.gr_next:
    lea rax, [rsi+8]
    cmp rax, rdi
    ja near .gr_done
    mov rax, [rsi]
    add rsi, 8
    sub rax, r12
    cmp rax, r13
    jae short .gr_next
    mov rdx, rax
    shr rdx, 12
    mov rcx, [r14+rdx*8]
    test cl, cl
    jz short .gr_next
    cmp cl, 0xFF
    je short .gr_large
    ; a small block: its index in the page is the offset times the class's reciprocal
    movzx r8d, cl
    mov r8, [r10+r8*8]
    mov r9, r8
    shr r9, 32
    and eax, 4095
    imul rax, r9
    shr rax, 32
    imul eax, r8d
    lea r9d, [eax+r8d]
    cmp r9d, 4096
    ja short .gr_next
    shl rdx, 12
    add rax, rdx
    jmp short .gr_mark
.gr_large:
    bt ecx, 9
    jc short .gr_first
    shr rcx, 16
    mov rdx, rcx
    mov rcx, [r14+rdx*8]
.gr_first:
    mov rax, rdx
    shl rax, 12
.gr_mark:
    ; rax = the block's offset in the heap, rcx = the word of its (first) page
    mov rdx, rax
    shr rdx, 4
    bt [r15], rdx
    jnc near .gr_next
    bts [rbx], rdx
    jc near .gr_next
    bt ecx, 8
    jc near .gr_next
    add rax, r12
    cmp r11, [gc_stack_end]
    jb short .gr_push
    push rax
    push r10
    call kp_gc_more_stack
    pop r10
    pop rax
.gr_push:
    mov [r11], rax
    add r11, 8
    jmp near .gr_next
.gr_done: ret

; kp_gc_sweep: the end of kp_gc_collect (its frame and registers): rebuilds the free lists and
; the free runs from the marks and sets when the next collection comes
kp_gc_sweep:
    lea rdi, [gc_free]
    mov ecx, 48
    xor eax, eax
    rep stosq
    mov qword [gc_runs], 0
    ; [rsp+32] = bytes that survived
    mov qword [rsp+32], 0
    mov r8, r13
    shr r8, 12
    xor edx, edx
.sw_page:
    cmp rdx, r8
    jae near .sw_runs
    mov rcx, [r14+rdx*8]
    test cl, cl
    jz near .sw_next
    cmp cl, 0xFF
    je near .sw_large
    ; a page of small blocks keeps the marked ones; its 256 allocation bits are four words
    mov rax, rdx
    shl rax, 5
    lea rsi, [r15+rax]
    add rax, rbx
    mov r9, [rsi]
    and r9, [rax]
    mov [rsi], r9
    mov rdi, [rsi+8]
    and rdi, [rax+8]
    mov [rsi+8], rdi
    or r9, rdi
    mov rdi, [rsi+16]
    and rdi, [rax+16]
    mov [rsi+16], rdi
    or r9, rdi
    mov rdi, [rsi+24]
    and rdi, [rax+24]
    mov [rsi+24], rdi
    or r9, rdi
    jnz short .sw_some
    ; nothing left on it: the page is free
    mov qword [r14+rdx*8], 0
    jmp near .sw_next
.sw_some:
    movzx eax, cl
    mov r9d, [r10+rax*8]
    shr ecx, 8
    and ecx, 1
    lea rax, [rcx+rax*2]
    lea r11, [gc_free]
    lea r11, [r11+rax*8]
    xor edi, edi
.sw_block:
    lea rax, [rdi+r9]
    cmp rax, 4096
    ja short .sw_next
    mov rax, rdi
    shr eax, 4
    bt [rsi], rax
    jnc short .sw_free
    add [rsp+32], r9
    jmp short .sw_block_next
.sw_free:
    mov rax, rdx
    shl rax, 12
    add rax, rdi
    add rax, r12
    mov rcx, [r11]
    mov [rax], rcx
    mov [r11], rax
.sw_block_next:
    add rdi, r9
    jmp short .sw_block
.sw_large:
    mov rax, rdx
    shl rax, 8
    mov r9, rcx
    shr r9, 16
    bt [rbx], rax
    jnc short .sw_large_free
    mov rax, r9
    shl rax, 12
    add [rsp+32], rax
    add rdx, r9
    jmp near .sw_page
.sw_large_free:
    btr [r15], rax
.sw_large_page:
    mov qword [r14+rdx*8], 0
    inc rdx
    dec r9
    jnz short .sw_large_page
    jmp near .sw_page
.sw_next:
    inc rdx
    jmp near .sw_page
.sw_runs:
    ; free pages in a row make one run
    xor edx, edx
.sr_page:
    cmp rdx, r8
    jae short .sw_done
    mov rcx, [r14+rdx*8]
    test rcx, rcx
    jz short .sr_start
    inc rdx
    cmp cl, 0xFF
    jne short .sr_page
    ; the first page of a large block: skip all of it
    shr rcx, 16
    lea rdx, [rdx+rcx-1]
    jmp short .sr_page
.sr_start:
    mov rax, rdx
.sr_extend:
    inc rdx
    cmp rdx, r8
    jae short .sr_note
    cmp qword [r14+rdx*8], 0
    je short .sr_extend
.sr_note:
    mov rcx, rax
    shl rcx, 12
    add rcx, r12
    mov r9, [gc_runs]
    mov [rcx], r9
    mov r9, rdx
    sub r9, rax
    mov [rcx+8], r9
    mov [gc_runs], rcx
    jmp short .sr_page
.sw_done:
    ; the next collection comes once the heap has grown by as much as survived, 8 MiB at least
    mov rax, [rsp+32]
    cmp rax, 0x800000
    jae short .sw_threshold
    mov eax, 0x800000
.sw_threshold:
    mov [gc_threshold], rax
    mov qword [gc_grown], 0
    lea rsp, [rbp-56]
    pop r15
    pop r14
    pop r13
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_gc_more_stack: r11 = the top of the full mark stack -> r11 = the top of the same entries
; copied into a new mark stack of twice the room (64 KiB the first time); the old one is given
; back; kp_oom when the system has no memory for it; changes rax, rcx, rdx, r8-r11
kp_gc_more_stack:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    sub rsp, 32
    mov rsi, [gc_stack]
    mov rbx, r11
    sub rbx, rsi
    mov rdx, [gc_stack_end]
    sub rdx, rsi
    add rdx, rdx
    mov eax, 0x10000
    cmp rdx, rax
    cmovb rdx, rax
    mov r12, rdx
    xor ecx, ecx
    mov r8d, 0x3000
    mov r9d, 4
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    mov rdi, rax
    mov [gc_stack], rax
    add rax, r12
    mov [gc_stack_end], rax
    mov r12, rsi
    mov rcx, rbx
    shr rcx, 3
    rep movsq
    mov rbx, rdi
    test r12, r12
    jz short .ms_done
    mov rcx, r12
    call kp_vm_release
.ms_done:
    mov r11, rbx
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret

; kp_vm_release: rcx = the start of a range the system gave -> the whole range given back (when
; VirtualFree was found at start-up, else kept); volatile
kp_vm_release:
    mov rax, [k32_virtual_free]
    test rax, rax
    jz short .vr_kept
    xor edx, edx
    mov r8d, 0x8000
    jmp rax
.vr_kept: ret

; kp_heap_init: no argument; sets up the collected heap in place of the start stub's region:
; the limit is KELPA_HEAP_LIMIT MiB when that is set, else three quarters of the physical
; memory; KELPA_GC_STRESS = n makes every n-th allocation collect; volatile
kp_heap_init:
    push rbp
    mov rbp, rsp
    push rbx
    push rsi
    push rdi
    push r12
    and rsp, -16
    ; shadow area, then 64 bytes at [rsp+32] for names and the memory status record
    sub rsp, 112
    mov rax, 'VirtualF'
    mov [rsp+32], rax
    mov dword [rsp+40], 'ree'
    lea rcx, [rsp+32]
    call kp_k32_proc
    mov [k32_virtual_free], rax
    test rax, rax
    jz short .hi_physical
    mov rcx, [heap_cur]
    xor edx, edx
    mov r8d, 0x8000
    call rax
.hi_physical:
    mov ebx, 1
    shl rbx, 32
    mov rax, 'GlobalMe'
    mov [rsp+32], rax
    mov rax, 'moryStat'
    mov [rsp+40], rax
    mov dword [rsp+48], 'usEx'
    mov byte [rsp+52], 0
    lea rcx, [rsp+32]
    call kp_k32_proc
    test rax, rax
    jz short .hi_env
    ; MEMORYSTATUSEX: its size first, the total physical memory at offset 8
    mov dword [rsp+32], 64
    lea rcx, [rsp+32]
    call rax
    test eax, eax
    jz short .hi_env
    mov rax, [rsp+40]
    shr rax, 2
    lea rbx, [rax+rax*2]
.hi_env:
    mov rax, 'KELPA_HE'
    mov [rsp+32], rax
    mov rax, 'AP_LIMIT'
    mov [rsp+40], rax
    mov byte [rsp+48], 0
    lea rcx, [rsp+32]
    call kp_env_count
    test rax, rax
    jz short .hi_round
    mov ecx, 0x1000000
    cmp rax, rcx
    cmova rax, rcx
    shl rax, 20
    mov rbx, rax
.hi_round:
    ; whole MiB, at least one
    shr rbx, 20
    jnz short .hi_mib
    mov ebx, 1
.hi_mib:
    shl rbx, 20
.hi_reserve:
    ; page table limit/512 and two bit arrays of limit/128 (each rounded up to 64 KiB); when
    ; the range cannot be had, half the limit is tried
    mov rsi, rbx
    shr rsi, 9
    add rsi, 0xFFFF
    and rsi, -0x10000
    mov rdi, rbx
    shr rdi, 7
    add rdi, 0xFFFF
    and rdi, -0x10000
    lea rdx, [rsi+rdi*2]
    xor ecx, ecx
    mov r8d, 0x2000
    mov r9d, 4
    call VirtualAlloc
    test rax, rax
    jnz short .hi_layout
    shr rbx, 1
    cmp rbx, 0x100000
    jb near kp_oom
    jmp short .hi_reserve
.hi_layout:
    mov [gc_pages], rax
    add rax, rsi
    mov [gc_alloc_bits], rax
    add rax, rdi
    mov [gc_mark_bits], rax
    ; the heap starts at one of a few high addresses (16, 32, 48 TiB), where nothing else is
    ; mapped and it can grow in place; when none is free, wherever the system finds 1 MiB
    mov rsi, 0x100000000000
.hi_place:
    mov rcx, rsi
    call .hi_heap_at
    test rax, rax
    jnz short .hi_placed
    mov rax, 0x100000000000
    add rsi, rax
    mov rax, 0x400000000000
    cmp rsi, rax
    jb short .hi_place
    xor ecx, ecx
    mov edx, 0x100000
    mov r8d, 0x2000
    mov r9d, 1
    call VirtualAlloc
    test rax, rax
    jz near kp_oom
    mov rsi, rax
    cmp qword [k32_virtual_free], 0
    je near kp_oom
    mov rcx, rsi
    call kp_vm_release
    mov rcx, rsi
    call .hi_heap_at
    test rax, rax
    jz near kp_oom
.hi_placed:
    mov qword [gc_threshold], 0x800000
    ; per class: the size, and 2^32 / size rounded up, so that offset * it >> 32 is the index
    lea rsi, [kp_gc_sizes]
    lea rdi, [gc_classes]
    mov ecx, 1
.hi_class:
    movzx r8d, word [rsi+rcx*2]
    mov eax, 0xFFFFFFFF
    xor edx, edx
    div r8d
    inc eax
    shl rax, 32
    or rax, r8
    mov [rdi+rcx*8], rax
    inc ecx
    cmp ecx, 22
    jbe short .hi_class
    ; the class of each request size in 16-byte steps: the first class that holds it
    lea rdi, [gc_class_of]
    xor ecx, ecx
    mov edx, 1
.hi_class_of:
    mov eax, ecx
    shl eax, 4
    cmp ax, [rsi+rdx*2]
    jbe short .hi_class_set
    inc edx
    jmp short .hi_class_of
.hi_class_set:
    mov [rdi+rcx], dl
    inc ecx
    cmp ecx, 128
    jbe short .hi_class_of
    ; collections forced every n allocations, for tests
    mov rax, 'KELPA_GC'
    mov [rsp+32], rax
    mov rax, '_STRESS'
    mov [rsp+40], rax
    lea rcx, [rsp+32]
    call kp_env_count
    mov [gc_period], rax
    test rax, rax
    jnz short .hi_countdown
    mov rax, 0x4000000000000000
.hi_countdown:
    mov [gc_countdown], rax
    lea rsp, [rbp-32]
    pop r12
    pop rdi
    pop rsi
    pop rbx
    pop rbp
    ret
; rcx = address, rbx = limit: the heap's first MiB there -> rax = 1, or 0 when it is not free
.hi_heap_at:
    sub rsp, 40
    mov [heap_base], rcx
    mov [heap_cur], rcx
    mov [heap_end], rcx
    lea rax, [rcx+rbx]
    mov [gc_limit_end], rax
    call kp_gc_commit
    add rsp, 40
    ret

; heap_bss: the heap's variables (the program's own come after the data section).
section .bss align=16
heap_base: resq 1
gc_limit_end: resq 1
gc_pages: resq 1
gc_alloc_bits: resq 1
gc_mark_bits: resq 1
gc_stack: resq 1
gc_stack_end: resq 1
gc_free: resq 48
gc_runs: resq 1
gc_grown: resq 1
gc_threshold: resq 1
gc_countdown: resq 1
gc_period: resq 1
gc_main_low: resq 1
gc_scan_from: resq 1
gc_coros: resq 1
k32_virtual_free: resq 1
gc_classes: resq 24
gc_class_of: resb 136
sl_cache: resq 128
section .text
