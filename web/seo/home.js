// 主页: the optimisation tasks with server-side paging, the status filter, the search field,
// the dialog that creates a task from library keywords, deletion and the way into the
// workbench.
var HomePage = {
  filter: 'all',
  searchText: '',
  pageSize: 5,
  currentPage: 1,
  tasks: [],
  total: 0,
  area: null,

  STEP_LABELS: ['智选关键词', '选择AI', '检测数据源', '登录数据源', '发展数据源', '回归检测', '优化报告'],
  MAX_KEYWORDS: 3,

  render: function (area) {
    this.area = area;
    area.innerHTML = '<div class="empty">加载中...</div>';
    return this.loadData();
  },

  loadData: function () {
    var self = this;
    return hostInvoke('list_opt_tasks', {
      status: self.filter,
      search: self.searchText,
      page: self.currentPage,
      page_size: self.pageSize
    }).then(function (reply) {
      self.tasks = (reply && reply.tasks) || [];
      self.total = (reply && reply.total) || 0;
    }, function (error) {
      console.error('加载优化任务失败:', error);
      self.tasks = [];
      self.total = 0;
    }).then(function () {
      if (STATE.currentPage === 'home') self.renderTable();
    });
  },

  totalPages: function () {
    return Math.max(1, Math.ceil(this.total / this.pageSize));
  },

  renderTable: function () {
    var area = this.area;
    if (!area) return;
    var totalPages = this.totalPages();
    this.currentPage = Math.min(Math.max(this.currentPage, 1), totalPages);
    var searchFocused = document.activeElement && document.activeElement.id === 'home-search';

    var html = '<div class="panel page-header"><h2 class="page-title">优化任务列表</h2></div>' +
      '<div class="panel"><div class="home-toolbar"><div class="filter-tabs">' +
      this.filterTab('all', '全部') + this.filterTab('in_progress', '进行中') +
      this.filterTab('completed', '已完成') + '</div><div class="home-toolbar-right">' +
      '<div class="search-box"><span class="search-icon">🔍</span>' +
      '<input id="home-search" class="input input-search" placeholder="搜索优化任务..." value="' +
      App.esc(this.searchText) + '" data-action="onSearchInput" data-event="input"></div>' +
      '<button class="btn btn-primary" data-action="newOptimization">新建优化 ▼</button>' +
      '</div></div>' +
      '<table class="data-table opt-table"><thead><tr>' +
      '<th class="col-check">选</th><th>优化名称</th><th class="col-site">网站地址</th>' +
      '<th class="col-step">当前流程步骤</th><th class="col-keywords">优化关键词</th>' +
      '<th class="col-actions">操作</th></tr></thead><tbody>';
    if (!this.tasks.length) {
      html += '<tr><td colspan="6" class="empty">暂无优化任务</td></tr>';
    }
    var self = this;
    this.tasks.forEach(function (task) {
      var completed = task.status === 'completed';
      var id = ' data-id="' + App.esc(task.id) + '"';
      html += '<tr><td><input type="checkbox"></td>' +
        '<td>' + App.oneLine(task.name, 'strong') + '</td>' +
        '<td class="text-muted">' + App.oneLine(task.site_url) + '</td>' +
        '<td><span class="step-badge-sm ' + (completed ? 'step-done' : 'step-active') + '">' +
        App.esc(self.stepLabel(task)) + '</span></td>' +
        '<td class="text-muted">' + App.oneLine(task.summary) + '</td><td class="actions">' +
        (completed
          ? '<button class="btn btn-outline btn-sm" data-action="onViewReport"' + id + '>查看报告</button>'
          : '<button class="btn btn-primary btn-sm" data-action="onGotoWorkbench"' + id + '>去优化</button>') +
        '<button class="btn btn-text btn-sm" data-action="onShowDetail"' + id + '>详情</button>' +
        '<button class="btn btn-danger btn-sm" data-action="onDelete"' + id + ' data-name="' +
        App.esc(task.name) + '">删除</button></td></tr>';
    });
    html += '</tbody></table><div class="table-footer home-footer"><span class="text-secondary">共 ' +
      this.total + ' 条，第 ' + this.currentPage + '/' + totalPages + ' 页</span>' +
      this.renderPagination(totalPages) + '</div></div>' +
      '<div class="home-hint">提示: 点击 <b>[去优化]</b> 进入工作台，点击流程中的任意步骤可展开下方操作区域。</div>';
    area.innerHTML = html;
    PageActions.wire(area, this);
    if (searchFocused) {
      var input = document.getElementById('home-search');
      input.focus();
      input.setSelectionRange(input.value.length, input.value.length);
    }
  },

  filterTab: function (value, label) {
    return '<span class="filter-tab' + (this.filter === value ? ' active' : '') +
      '" data-action="onFilter" data-value="' + value + '">' + label + '</span>';
  },

  stepLabel: function (task) {
    if (task.status === 'completed') return '已完成';
    var step = task.step === undefined || task.step === null ? 1 : task.step;
    var index = Math.min(Math.max(Number(step) - 1, 0), 6) || 0;
    var total = task.total_steps === undefined || task.total_steps === null ? 7 : task.total_steps;
    return this.STEP_LABELS[index] + ' (' + step + '/' + total + ')';
  },

  renderPagination: function (totalPages) {
    if (totalPages <= 1) return '';
    var current = this.currentPage;
    var button = function (label, page, extra) {
      return '<button class="page-btn' + (extra || '') + '" data-action="onGoPage" data-page="' +
        page + '">' + label + '</button>';
    };
    var html = '<div class="pagination">' + button('‹', current - 1, current <= 1 ? ' disabled' : '');
    var start = Math.max(1, current - 2);
    var end = Math.min(totalPages, current + 2);
    if (start > 1) html += button('1', 1);
    if (start > 2) html += '<span class="page-ellipsis">...</span>';
    for (var page = start; page <= end; page++) {
      html += button(String(page), page, page === current ? ' active' : '');
    }
    if (end < totalPages) {
      if (end < totalPages - 1) html += '<span class="page-ellipsis">...</span>';
      html += button(String(totalPages), totalPages);
    }
    return html + button('›', current + 1, current >= totalPages ? ' disabled' : '') + '</div>';
  },

  onSearch: function (text) {
    this.searchText = text;
    this.currentPage = 1;
    return this.loadData();
  },

  applyFilter: function (value) {
    this.filter = value;
    this.currentPage = 1;
    return this.loadData();
  },

  goPage: function (n) {
    this.currentPage = n;
    return this.loadData();
  },

  gotoWorkbench: function (id) {
    STATE.currentOptId = id;
    App.navTo('workbench');
  },

  viewReport: function (id) {
    this.gotoWorkbench(id);
  },

  showDetail: function (id) {
    this.gotoWorkbench(id);
  },

  // Row and toolbar actions: their values come from data attributes.
  onSearchInput: function (node) { return this.onSearch(node.value); },
  onFilter: function (node) { return this.applyFilter(node.dataset.value); },
  onGoPage: function (node) { return this.goPage(Number(node.dataset.page)); },
  onGotoWorkbench: function (node) { this.gotoWorkbench(Number(node.dataset.id)); },
  onViewReport: function (node) { this.viewReport(Number(node.dataset.id)); },
  onShowDetail: function (node) { this.showDetail(Number(node.dataset.id)); },
  onDelete: function (node) { return this.deleteTask(Number(node.dataset.id), node.dataset.name); },

  newOptimization: function () {
    var self = this;
    return hostInvoke('list_promo_keywords', {}).then(function (reply) {
      return reply || [];
    }, function () {
      return [];
    }).then(function (rows) {
      return self.showCreateModal(rows.map(function (row) { return row.keyword; }));
    });
  },

  showCreateModal: function (keywords) {
    var self = this;
    var chosen = [];
    var overlay = el('div', 'modal-overlay show');
    overlay.id = 'new-opt-overlay';
    var chips = keywords.length
      ? keywords.map(function (keyword) {
        return '<span class="kw-chip" data-kw="' + App.esc(keyword) + '" title="' + App.esc(keyword) + '">' +
          App.esc(keyword) + '</span>';
      }).join('')
      : '<span class="text-muted">暂无关键词，请先去关键词配置页面添加</span>';
    overlay.innerHTML = '<div class="modal new-opt-modal">' +
      '<h3 class="modal-title">新建优化任务</h3>' +
      '<div class="field"><label class="field-label" for="new-opt-name">优化名称</label>' +
      '<input class="input" id="new-opt-name" placeholder="请输入优化名称"></div>' +
      '<div class="field"><label class="field-label" for="new-opt-site-url">网站地址</label>' +
      '<input class="input" id="new-opt-site-url" placeholder="www.example.com"></div>' +
      '<div class="field"><label class="field-label">优化关键词' +
      '<span class="text-muted small">（最多选3个，直接点击标签选择）</span></label>' +
      '<div class="kw-chips" id="new-opt-chips">' + chips + '</div>' +
      '<div class="new-opt-selected" id="new-opt-selected"></div>' +
      '<div class="small text-secondary">没有想要的关键词，去 ' +
      '<a class="link" id="new-opt-goto-kw">[添加]</a></div></div>' +
      '<div class="modal-actions"><button class="btn btn-outline" id="new-opt-cancel">取消</button>' +
      '<button class="btn btn-primary" id="new-opt-submit">创建</button></div></div>';
    document.body.appendChild(overlay);

    var close = function () { overlay.remove(); };
    var chipOf = function (keyword) {
      var all = overlay.querySelectorAll('.kw-chip');
      for (var i = 0; i < all.length; i++) {
        if (all[i].dataset.kw === keyword) return all[i];
      }
      return null;
    };
    var drawSelection = function () {
      var line = overlay.querySelector('#new-opt-selected');
      line.textContent = '已选：';
      if (!chosen.length) {
        line.appendChild(el('span', 'text-muted', '暂无'));
        return;
      }
      chosen.forEach(function (keyword) {
        var tag = el('span', 'selected-kw', keyword);
        var remove = el('span', 'selected-kw-remove', '×');
        remove.addEventListener('click', function () {
          chosen.splice(chosen.indexOf(keyword), 1);
          var chip = chipOf(keyword);
          if (chip) chip.classList.remove('picked');
          drawSelection();
        });
        tag.appendChild(remove);
        line.appendChild(tag);
      });
    };
    Array.prototype.forEach.call(overlay.querySelectorAll('.kw-chip'), function (chip) {
      chip.addEventListener('click', function () {
        var keyword = chip.dataset.kw;
        if (chip.classList.contains('picked')) {
          chip.classList.remove('picked');
          chosen.splice(chosen.indexOf(keyword), 1);
        } else if (chosen.length >= self.MAX_KEYWORDS) {
          alert('最多只能选择3个关键词');
          return;
        } else {
          chip.classList.add('picked');
          chosen.push(keyword);
        }
        drawSelection();
      });
    });
    drawSelection();

    overlay.querySelector('#new-opt-goto-kw').addEventListener('click', function () {
      close();
      App.navTo('keywords');
    });
    overlay.querySelector('#new-opt-cancel').addEventListener('click', close);
    overlay.addEventListener('click', function (event) {
      if (event.target === overlay) close();
    });
    overlay.querySelector('#new-opt-submit').addEventListener('click', function () {
      var name = overlay.querySelector('#new-opt-name').value.trim();
      var siteUrl = overlay.querySelector('#new-opt-site-url').value.trim();
      if (!name) {
        alert('请输入优化名称');
        return;
      }
      if (App.nameTooLong(name, '优化名称')) return;
      if (!chosen.length) {
        alert('请至少选择一个关键词');
        return;
      }
      hostInvoke('create_opt_task', {
        name: name, site_url: siteUrl, summary: chosen.join(', '), step: 2
      }).then(function () {
        close();
        return self.loadData();
      }, function (error) {
        alert('创建失败: ' + ((error && error.message) || '未知错误'));
      });
    });
    return overlay;
  },

  deleteTask: function (id, name) {
    var self = this;
    if (!confirm('确定删除优化任务「' + name + '」吗？此操作不可恢复。')) return;
    return hostInvoke('delete_opt_task', { id: id }).then(function () {
      if (self.tasks.length <= 1 && self.currentPage > 1) self.currentPage -= 1;
      return self.loadData();
    }, function (error) {
      alert('删除失败: ' + ((error && error.message) || '未知错误'));
    });
  }
};
